#include "battle/frame_buffer.hpp"

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumarch {

#if defined(__linux__)

namespace {

struct Mapping {
  void* at;
  std::size_t size;
};

const cairo_user_data_key_t MAPPING_KEY{};

void unmap(void* data) {
  const auto* m = static_cast<Mapping*>(data);
  munmap(m->at, m->size);
  delete m;
}

}  // namespace

cairo_surface_t* create_frame_surface(int width, int height) {
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
  // Small frames, and sizes cairo refuses, are left to cairo.
  constexpr std::size_t LARGE_PAGE = 2 << 20;
  if (stride <= 0 || height <= 0 || static_cast<std::size_t>(stride) * height < LARGE_PAGE)
    return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  const std::size_t size = static_cast<std::size_t>(stride) * height;
  // A whole number of large pages, starting on one.
  const std::size_t mapped = (size + 2 * LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
  void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  const auto start = reinterpret_cast<std::uintptr_t>(at);
  const std::uintptr_t aligned = (start + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
  // Only a hint: without large pages the buffer works all the same.
  madvise(reinterpret_cast<void*>(aligned), mapped - (aligned - start), MADV_HUGEPAGE);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(aligned),
                                                                 CAIRO_FORMAT_RGB24, width, height, stride);
  auto* mapping = new Mapping{at, mapped};
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface, &MAPPING_KEY, mapping, unmap) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    unmap(mapping);
    return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  return surface;
}

#else

cairo_surface_t* create_frame_surface(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
}

#endif

}  // namespace lumarch
