#include "raster/drawn_rows.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "raster/frame_buffer.hpp"

namespace lumarch {

namespace {

// A run of marked pixels in a row of the frame.
struct MarkedRun {
  unsigned char* first;
  int count;
};
// How many runs ahead a clear fetches the memory it will write.
constexpr std::size_t FETCH_AHEAD = 8;

// The first mark at or after `from` in a row of `words` words that is set
// (or, with `unset`, not set); words * 64 when there is none.
int next_mark(const std::uint64_t* row, int words, int from, bool unset) {
  int word = from / 64;
  if (word >= words) return words * 64;
  const std::uint64_t flip = unset ? ~std::uint64_t{0} : 0;
  std::uint64_t bits = (row[word] ^ flip) & ~std::uint64_t{0} << (from % 64);
  while (!bits) {
    if (++word == words) return words * 64;
    bits = row[word] ^ flip;
  }
  return word * 64 + std::countr_zero(bits);
}

}  // namespace

bool DrawnRows::begin(const void* pixels, std::int64_t serial, int width, int height) {
  holds_ = known_ && pixels == pixels_ && serial == serial_ && width == width_ && height == height_;
  if (!holds_) {
    pixels_ = pixels;
    serial_ = serial;
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    words_ = (width_ + 64 * STRETCH - 1) / (64 * STRETCH);
    rows_.assign(static_cast<std::size_t>(height_) * words_, 0);
  }
  // The frame about to be drawn is what the marks will describe.
  known_ = true;
  return holds_;
}

void DrawnRows::forget() {
  known_ = false;
  holds_ = false;
}

bool DrawnRows::marked(int y, int x0, int x1) const {
  if (y < 0 || y >= height_ || x1 < 0 || x0 >= width_ || x0 > x1) return false;
  const std::uint64_t* row = rows_.data() + static_cast<std::size_t>(y) * words_;
  for (int s = std::max(0, x0) / STRETCH; s <= std::min(width_ - 1, x1) / STRETCH; ++s)
    if (row[s / 64] >> (s % 64) & 1) return true;
  return false;
}

std::vector<std::uint8_t> DrawnRows::marked_tiles() const {
  static_assert(TILE % STRETCH == 0 && 64 % (TILE / STRETCH) == 0, "a tile's marks lie in one word");
  constexpr int per_tile = TILE / STRETCH;
  constexpr std::uint64_t tile_bits = per_tile == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << per_tile) - 1;
  const int columns = tile_columns(), rows = tile_rows();
  std::vector<std::uint8_t> tiles(static_cast<std::size_t>(columns) * rows, 0);
  std::vector<std::uint64_t> any(words_);
  for (int r = 0; r < rows; ++r) {
    // The marks of the tile row's pixel rows together, then tile by tile.
    std::fill(any.begin(), any.end(), 0);
    for (int y = r * TILE; y < std::min(height_, (r + 1) * TILE); ++y) {
      const std::uint64_t* row = rows_.data() + static_cast<std::size_t>(y) * words_;
      for (int w = 0; w < words_; ++w) any[w] |= row[w];
    }
    for (int c = 0; c < columns; ++c) {
      const int first = c * per_tile;
      tiles[static_cast<std::size_t>(r) * columns + c] = (any[first / 64] >> (first % 64) & tile_bits) != 0;
    }
  }
  return tiles;
}

void DrawnRows::clear_rows(cairo_surface_t* surface, int top, int bottom) {
  top = std::clamp(top, 0, height_);
  bottom = std::clamp(bottom, top, height_);
  if (!holds_) {
    clear_frame_rows(surface, top, bottom);
    std::fill(rows_.begin() + static_cast<std::ptrdiff_t>(top) * words_,
              rows_.begin() + static_cast<std::ptrdiff_t>(bottom) * words_, 0);
    return;
  }
  unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data) return;
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const int width = std::min(width_, cairo_image_surface_get_width(surface));
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  const int total = words_ * 64;
  // Each run of marks, across words too, is cleared in one go; the runs are
  // gathered first, so that the memory of those a few on is fetched while
  // these are cleared. Each band's thread gathers its own.
  thread_local std::vector<MarkedRun> marked;
  marked.clear();
  for (int y = top; y < bottom; ++y) {
    std::uint64_t* row = rows_.data() + static_cast<std::size_t>(y) * words_;
    unsigned char* line = data + stride * static_cast<std::size_t>(y);
    for (int at = next_mark(row, words_, 0, false); at < total;) {
      const int after = next_mark(row, words_, at, true);
      const int x0 = at * STRETCH, x1 = std::min(width, after * STRETCH);
      if (x0 < x1) marked.push_back({line + 4 * static_cast<std::size_t>(x0), x1 - x0});
      at = after < total ? next_mark(row, words_, after, false) : total;
    }
    std::fill(row, row + words_, 0);
  }
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (i + FETCH_AHEAD < marked.size()) {
      const MarkedRun& later = marked[i + FETCH_AHEAD];
      fetch_for_writing(later.first, 4 * static_cast<std::size_t>(later.count));
    }
    clear_frame_pixels(format, marked[i].first, marked[i].count);
  }
}

}  // namespace lumarch
