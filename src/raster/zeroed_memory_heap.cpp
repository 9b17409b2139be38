// Zeroed memory where the system offers nothing better than the heap (Windows).
#include <cstdlib>

#include "raster/frame_buffer.hpp"

namespace lumarch {

void* allocate_zeroed(std::size_t size) {
  return std::calloc(size > 0 ? size : 1, 1);
}

void* grow_zeroed(void* data, std::size_t size, std::size_t new_size) {
  void* fresh = allocate_zeroed(new_size);
  if (fresh) free_zeroed(data, size);
  return fresh;
}

void free_zeroed(void* data, std::size_t) {
  std::free(data);
}

}  // namespace lumarch
