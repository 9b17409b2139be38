#include "battle/frame_buffer.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumarch {

namespace {

#if defined(__linux__)
constexpr std::size_t LARGE_PAGE = 2 << 20;
// Blocks this large or larger are mapped in whole large pages.
constexpr std::size_t MAPPED = LARGE_PAGE / 2;

std::size_t whole_pages(std::size_t size) {
  return (size + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
}
#endif

struct Block {
  void* data;
  std::size_t size;
};

const cairo_user_data_key_t BLOCK_KEY{};

void release(void* block) {
  const auto* b = static_cast<Block*>(block);
  free_zeroed(b->data, b->size);
  delete b;
}

}  // namespace

void* allocate_zeroed(std::size_t size) {
#if defined(__linux__)
  if (size >= MAPPED && size <= SIZE_MAX / 2) {
    // Whole large pages starting on one: map a page more than needed, then
    // give back what lies before the first boundary and after the last page.
    const std::size_t whole = whole_pages(size);
    void* at = mmap(nullptr, whole + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = (start + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    if (aligned > start) munmap(at, aligned - start);
    if (const std::size_t after = start + LARGE_PAGE - aligned)
      munmap(reinterpret_cast<void*>(aligned + whole), after);
    // Only a hint: without large pages the memory works all the same.
    madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }
#endif
  return std::calloc(size > 0 ? size : 1, 1);
}

void free_zeroed(void* data, std::size_t size) {
  if (!data) return;
#if defined(__linux__)
  if (size >= MAPPED && size <= SIZE_MAX / 2) {
    munmap(data, whole_pages(size));
    return;
  }
#endif
  std::free(data);
}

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

}  // namespace lumarch
