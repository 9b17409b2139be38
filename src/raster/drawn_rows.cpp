#include "raster/drawn_rows.hpp"

#include <algorithm>
#include <bit>

#include "raster/frame_buffer.hpp"

namespace lumarch {

bool DrawnRows::begin(const void* pixels, std::int64_t serial, int width, int height) {
  holds_ = known_ && pixels == pixels_ && serial == serial_ && width == width_ && height == height_;
  if (!holds_) {
    pixels_ = pixels;
    serial_ = serial;
    width_ = std::max(0, width);
    height_ = std::max(0, height);
    shift_ = 6;
    while ((width_ - 1) >> shift_ >= 64) ++shift_;
    rows_.assign(static_cast<std::size_t>(height_), 0);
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
  const std::uint64_t row = rows_[static_cast<std::size_t>(y)];
  for (int s = std::max(0, x0) >> shift_; s <= std::min(width_ - 1, x1) >> shift_; ++s)
    if (row >> s & 1) return true;
  return false;
}

void DrawnRows::clear_rows(cairo_surface_t* surface, int top, int bottom) {
  top = std::clamp(top, 0, height_);
  bottom = std::clamp(bottom, top, height_);
  if (!holds_) {
    clear_frame_rows(surface, top, bottom);
    std::fill(rows_.begin() + top, rows_.begin() + bottom, 0);
    return;
  }
  unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data) return;
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const int width = std::min(width_, cairo_image_surface_get_width(surface));
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  for (int y = top; y < bottom; ++y) {
    std::uint64_t row = rows_[static_cast<std::size_t>(y)];
    rows_[static_cast<std::size_t>(y)] = 0;
    unsigned char* line = data + stride * static_cast<std::size_t>(y);
    // Neighbouring marks are cleared in one go.
    while (row) {
      const int first = std::countr_zero(row);
      const int after = first + std::countr_one(row >> first);
      row = after >= 64 ? 0 : row & ~std::uint64_t{0} << after;
      const int x0 = first << shift_, x1 = std::min(width, after << shift_);
      if (x0 < x1) clear_frame_pixels(format, line + 4 * static_cast<std::size_t>(x0), x1 - x0);
    }
  }
}

}  // namespace lumarch
