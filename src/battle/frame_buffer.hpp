// The image a window's frames are drawn into.
#pragma once

#include <cairo.h>

namespace lumarch {

// An RGB24 image surface of the given size for whole frames, or a surface in an
// error state when there is no memory for it. Where the system has large pages
// (Linux), the pixels are asked for in them: a new buffer's first frame then
// does not wait on the system once for every 4 KiB of a frame that can hold
// 33 MB. The memory goes with the surface.
cairo_surface_t* create_frame_surface(int width, int height);

}  // namespace lumarch
