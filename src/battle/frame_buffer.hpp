// The image a window's frames are drawn into, and the memory of large scratch
// buffers.
#pragma once

#include <cairo.h>

#include <cstddef>

namespace lumarch {

// At least `size` bytes of zeroed memory, or nullptr when there is none. Where
// the system has large pages (Linux), a block of a megabyte or more is asked
// for in them: its first use then waits on the system once for every 2 MiB
// written, not once for every 4 KiB. Give it back with the same size.
void* allocate_zeroed(std::size_t size);
void free_zeroed(void* data, std::size_t size);

// An RGB24 image surface of the given size for whole frames, in memory from
// allocate_zeroed (a frame can hold 33 MB), or a surface in an error state when
// there is no memory for it. The memory goes with the surface.
cairo_surface_t* create_frame_surface(int width, int height);

}  // namespace lumarch
