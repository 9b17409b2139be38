// The image a window's frames are drawn into, and the memory of large scratch
// buffers.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>

namespace lumarch {

// At least `size` bytes of zeroed memory, or nullptr when there is none. Give
// it back with the same size. Where the system allows (Linux), a block of a
// megabyte or more is asked for in large pages, so its first use waits on the
// system once for every 2 MiB written rather than once for every 4 KiB, and a
// middling block has its pages set up in one go.
void* allocate_zeroed(std::size_t size);
void free_zeroed(void* data, std::size_t size);
// The same block grown to `new_size` bytes, or nullptr, when there is no
// memory for it, with `data` left as it was. Its bytes must all be zero: the
// block may keep the pages it has.
void* grow_zeroed(void* data, std::size_t size, std::size_t new_size);

// An RGB24 image surface of the given size for whole frames, in memory from
// allocate_zeroed (a frame can hold 33 MB), or a surface in an error state when
// there is no memory for it. The memory goes with the surface.
cairo_surface_t* create_frame_surface(int width, int height);

// Whether `surface` is a new frame surface that nothing has drawn into yet:
// all its bytes are still zero, which is opaque black as drawn, so the first
// frame need not clear it. Asking answers for the first frame: from then on,
// the answer is no. Whoever draws into a new frame surface other than through
// this question must ask it first.
bool take_untouched_frame(cairo_surface_t* surface);

// Clears rows `top` to `bottom` of an RGB24 or ARGB32 image surface to opaque
// black as cairo's own clear to black writes it (zero bytes in RGB24,
// 0xff000000 in ARGB32), at the speed of the memory: a plain store loop, where
// cairo's clear through pixman costs several times as much. The caller
// flushes and marks the surface as it would around any direct write.
void clear_frame_rows(cairo_surface_t* surface, int top, int bottom);
// Clears `count` pixels from `first` on, in an image of `format`, the same way.
void clear_frame_pixels(cairo_format_t format, unsigned char* first, std::size_t count);

// Asks for the memory at `p` to be fetched ready for writing: a frame's
// pixels lie in memory the window system has just read, and a store to a
// line another processor holds waits for it, where a fetch asked for early
// overlaps that wait with other work.
inline void fetch_for_writing(const void* p) {
#if defined(__GNUC__) && defined(__x86_64__)
  asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}
// The same for every line of memory that `bytes` bytes from `first` touch.
inline void fetch_for_writing(const unsigned char* first, std::size_t bytes) {
  constexpr std::uintptr_t line = 64;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(first) & ~(line - 1);
  for (std::uintptr_t at = start; at < reinterpret_cast<std::uintptr_t>(first) + bytes; at += line)
    fetch_for_writing(reinterpret_cast<const void*>(at));
}

// Has the system set up all the memory of a new frame surface now, leaving its
// bytes zero and the surface untouched. Memory is set up as it is first
// written, and at 4K that costs a frame a few milliseconds of waiting; called
// on a thread of its own while the caller does other work, this takes the wait
// off the first frame. Nothing else may use the surface meanwhile. A surface
// already drawn into, or not made by create_frame_surface, is left alone.
void set_up_frame_pages(cairo_surface_t* surface);

}  // namespace lumarch
