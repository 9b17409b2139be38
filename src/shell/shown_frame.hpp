// A battle frame drawn straight into the image the window system shows: Qt's
// backing store, where the platform paints widgets into an image in memory
// (X11, Windows, and the image a widget is grabbed into). Drawn there, the
// frame is written once, with no buffer of its own, no fill of the window and
// no copy; everywhere else the window draws its frame into a buffer and
// copies that.
#pragma once

#include <QImage>
#include <QSize>
#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;
class QPainter;

namespace lumarch {

// The frame drawn in place: a cairo surface over the pixels of the painter's
// image that the window covers, and what tells that image from another.
struct ShownFrame {
  cairo_surface_t* surface = nullptr;  // null: the window copies its frame
  const void* pixels = nullptr;        // the first of them
  std::int64_t serial = 0;             // the image's own; a new image has a new one
  int stride = 0;                      // bytes from one row of the image to the next
  QImage::Format format = QImage::Format_Invalid;
};

// Whether the window system takes what a window presents by its alpha: a
// Wayland compositor does; X11 and Windows show an opaque window's pixels as
// they are, whatever their fourth byte holds.
bool presented_alpha_counts();

// The frame for a window of `device_size` device pixels at the painter's
// origin, to draw the whole window's frame into before anything else is
// painted; no surface when the painter does not paint into such an image.
// The caller destroys the surface before painting on with the painter.
//
// The frame is drawn opaque over opaque black, so an RGB32 image or a
// premultiplied ARGB32 one takes it as it is. Wayland's buffers are not drawn
// into. The frame is drawn whole, whatever part of the window the paint is
// for: the painter's clip does not hold cairo, so a window that paints only a
// part sends the window system the rest of what its frame changed itself.
ShownFrame shown_frame(QPainter& painter, QSize device_size);

}  // namespace lumarch
