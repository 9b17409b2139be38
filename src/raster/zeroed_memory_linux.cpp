// Zeroed memory on Linux: small blocks from the heap, middling ones in pages of
// their own set up in one go, large ones in whole large pages.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "raster/frame_buffer.hpp"

namespace lumarch {

namespace {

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

}  // namespace

void* allocate_zeroed(std::size_t size) {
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
  return std::calloc(size > 0 ? size : 1, 1);
}

void* grow_zeroed(void* data, std::size_t size, std::size_t new_size) {
  if (data && new_size > size && kind_of(size) == Kind::pages && kind_of(new_size) == Kind::pages) {
    // The pages already set up move along, zero as they are.
    const std::size_t mapped = whole(size, PAGE), grown = whole(new_size, PAGE);
    void* at = mremap(data, mapped, grown, MREMAP_MAYMOVE);
    if (at != MAP_FAILED) {
      populate(static_cast<char*>(at) + mapped, grown - mapped);
      return at;
    }
  }
  void* fresh = allocate_zeroed(new_size);
  if (fresh) free_zeroed(data, size);
  return fresh;
}

void free_zeroed(void* data, std::size_t size) {
  if (!data) return;
  switch (kind_of(size)) {
    case Kind::heap: break;
    case Kind::pages: munmap(data, whole(size, PAGE)); return;
    case Kind::large_pages: munmap(data, whole(size, LARGE_PAGE)); return;
  }
  std::free(data);
}

}  // namespace lumarch
