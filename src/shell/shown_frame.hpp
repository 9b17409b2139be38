// A battle frame drawn straight into the image the window system shows: Qt's
// backing store, where the platform paints widgets into an image in memory
// (X11, Windows, and the image a widget is grabbed into). Drawn there, the
// frame is written once, with no buffer of its own, no fill of the window and
// no copy; everywhere else the window draws its frame into a buffer and
// copies that.
#pragma once

#include <QSize>

typedef struct _cairo_surface cairo_surface_t;
class QPainter;

namespace lumarch {

// A cairo surface over the pixels of the painter's image that the window
// (`device_size`, in device pixels, at the painter's origin) covers, to draw
// the whole window's frame into before anything else is painted; null when
// the painter does not paint into such an image. The caller destroys it
// before painting on with the painter.
//
// The frame is drawn opaque over opaque black, so an RGB32 image or a
// premultiplied ARGB32 one takes it as it is. Wayland's buffers are not drawn
// into, nor an image the painter paints only in part: the frame is drawn whole.
cairo_surface_t* shown_frame_surface(QPainter& painter, QSize device_size);

}  // namespace lumarch
