#include "raster/frame_buffer.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lumarch {

namespace {

struct Block {
  void* data;
  std::size_t size;
  bool untouched = true;
};

const cairo_user_data_key_t BLOCK_KEY{};

// Clears of up to this many bytes go by vector stores, longer ones by the string store.
constexpr std::size_t SHORT_CLEAR_BYTES = 512;

// The block a frame surface keeps beside it, or nullptr for any other surface.
Block* block_of(cairo_surface_t* surface) {
  return static_cast<Block*>(cairo_surface_get_user_data(surface, &BLOCK_KEY));
}

void release(void* block) {
  const auto* b = static_cast<Block*>(block);
  free_zeroed(b->data, b->size);
  delete b;
}

}  // namespace

cairo_surface_t* create_frame_surface(int width, int height) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
  // Sizes cairo refuses are left to it, to report.
  if (stride <= 0 || height <= 0) return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  const std::size_t size = static_cast<std::size_t>(stride) * height;
  void* data = allocate_zeroed(size);
  if (!data) return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(data),
                                                                 CAIRO_FORMAT_RGB24, width, height, stride);
  auto* block = new Block{data, size};
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface, &BLOCK_KEY, block, release) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    release(block);
    return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  return surface;
}

bool take_untouched_frame(cairo_surface_t* surface) {
  Block* block = block_of(surface);
  if (!block || !block->untouched) return false;
  block->untouched = false;
  return true;
}

void clear_frame_pixels(cairo_format_t format, unsigned char* first, std::size_t count) {
  const std::size_t bytes = 4 * count;
  // A stretch or two of a row, as most of what a frame drew are: a string
  // store takes longer to start than a few vector stores take.
  if (bytes <= SHORT_CLEAR_BYTES) {
    const __m128i black = _mm_set1_epi32(format == CAIRO_FORMAT_ARGB32 ? static_cast<int>(0xff000000u) : 0);
    std::size_t at = 0;
    for (; at + 16 <= bytes; at += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(first + at), black);
    for (; at < bytes; at += 4) std::memcpy(first + at, &black, 4);
    return;
  }
  if (format != CAIRO_FORMAT_ARGB32) {
    std::memset(first, 0, bytes);
    return;
  }
  // Opaque black is 0xff000000 here, stored with the processor's own string
  // store, as memset stores its bytes: a loop of vector stores costs twice as
  // much, and one of words several times.
  std::size_t at = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  void* to = first;
  std::size_t quads = bytes / 8;
  asm volatile("rep stosq" : "+D"(to), "+c"(quads) : "a"(0xff000000ff000000ull) : "memory");
  at = bytes / 8 * 8;
#endif
  const std::uint32_t word = 0xff000000u;
  for (; at < bytes; at += 4) std::memcpy(first + at, &word, 4);
}

void clear_frame_rows(cairo_surface_t* surface, int top, int bottom) {
  const int height = cairo_image_surface_get_height(surface);
  top = std::clamp(top, 0, height);
  bottom = std::clamp(bottom, top, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data || bottom == top) return;
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const auto width = static_cast<std::size_t>(cairo_image_surface_get_width(surface));
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  unsigned char* rows = data + stride * static_cast<std::size_t>(top);
  const auto count = static_cast<std::size_t>(bottom - top);
  // Rows, and between them whatever lies beyond the surface's width: a
  // surface over part of a larger image leaves the rest of each row alone.
  if (stride == 4 * width) {
    clear_frame_pixels(format, rows, width * count);
  } else {
    for (std::size_t r = 0; r < count; ++r) clear_frame_pixels(format, rows + r * stride, width);
  }
}

void set_up_frame_pages(cairo_surface_t* surface) {
  const Block* block = block_of(surface);
  if (!block || !block->untouched) return;
  // A zero written over a zero changes nothing, but has the system set up the
  // page it lands in (every system's pages are 4 KiB or a multiple of it).
  auto* bytes = static_cast<volatile unsigned char*>(block->data);
  for (std::size_t at = 0; at < block->size; at += 4096) bytes[at] = 0;
}

}  // namespace lumarch
