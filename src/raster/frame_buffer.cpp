#include "raster/frame_buffer.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumarch {

namespace {

#if defined(__linux__)
constexpr std::size_t PAGE = 4 << 10, LARGE_PAGE = 2 << 20;

// How a block of a given size is kept.
enum class Kind {
  heap,         // small: from the heap
  pages,        // middling: its own pages, all asked for at once
  large_pages,  // a megabyte or more: whole large pages
};

Kind kind_of(std::size_t size) {
  if (size < 16 * PAGE) return Kind::heap;
  if (size < LARGE_PAGE / 2) return Kind::pages;
  return size <= SIZE_MAX / 4 ? Kind::large_pages : Kind::heap;
}

std::size_t whole(std::size_t size, std::size_t page) {
  return (size + page - 1) / page * page;
}

// Has the system set up the pages now, in one go, rather than stop once for
// each as it is first written. Only a hint: an older system does it on touch.
void populate(void* at, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
  if (size > 0) madvise(at, size, MADV_POPULATE_WRITE);
#endif
}
#endif

struct Block {
  void* data;
  std::size_t size;
  bool untouched = true;
};

const cairo_user_data_key_t BLOCK_KEY{};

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

void* allocate_zeroed(std::size_t size) {
#if defined(__linux__)
  switch (kind_of(size)) {
    case Kind::heap: break;
    case Kind::pages: {
      const std::size_t mapped = whole(size, PAGE);
      void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (at == MAP_FAILED) return nullptr;
      populate(at, mapped);
      return at;
    }
    case Kind::large_pages: {
      // Whole large pages starting on one: map a page more than needed, then
      // give back what lies before the first boundary and after the last page.
      const std::size_t pages = whole(size, LARGE_PAGE);
      void* at =
          mmap(nullptr, pages + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (at == MAP_FAILED) return nullptr;
      const auto start = reinterpret_cast<std::uintptr_t>(at);
      const std::uintptr_t aligned = (start + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
      if (aligned > start) munmap(at, aligned - start);
      if (const std::size_t after = start + LARGE_PAGE - aligned)
        munmap(reinterpret_cast<void*>(aligned + pages), after);
      // Only a hint: without large pages the memory works all the same.
      madvise(reinterpret_cast<void*>(aligned), pages, MADV_HUGEPAGE);
      return reinterpret_cast<void*>(aligned);
    }
  }
#endif
  return std::calloc(size > 0 ? size : 1, 1);
}

void* grow_zeroed(void* data, std::size_t size, std::size_t new_size) {
#if defined(__linux__)
  if (data && new_size > size && kind_of(size) == Kind::pages && kind_of(new_size) == Kind::pages) {
    // The pages already set up move along, zero as they are.
    const std::size_t mapped = whole(size, PAGE), grown = whole(new_size, PAGE);
    void* at = mremap(data, mapped, grown, MREMAP_MAYMOVE);
    if (at != MAP_FAILED) {
      populate(static_cast<char*>(at) + mapped, grown - mapped);
      return at;
    }
  }
#endif
  void* fresh = allocate_zeroed(new_size);
  if (fresh) free_zeroed(data, size);
  return fresh;
}

void free_zeroed(void* data, [[maybe_unused]] std::size_t size) {
  if (!data) return;
#if defined(__linux__)
  switch (kind_of(size)) {
    case Kind::heap: break;
    case Kind::pages: munmap(data, whole(size, PAGE)); return;
    case Kind::large_pages: munmap(data, whole(size, LARGE_PAGE)); return;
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

bool take_untouched_frame(cairo_surface_t* surface) {
  Block* block = block_of(surface);
  if (!block || !block->untouched) return false;
  block->untouched = false;
  return true;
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
