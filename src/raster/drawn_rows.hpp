// Where the last frame drawn into an image that keeps its pixels from one
// frame to the next (a window's backing store) wrote, so that the next frame
// clears only that: everything else is still the black it was cleared to. A
// battle lights a small part of the screen, and a 4K frame's clear of all its
// memory, on memory that the window system has just read, costs as much as a
// fifth of drawing it.
//
// Each row keeps which stretches of 16 of its columns were written. A band
// marks and clears only its own rows, so bands drawn side by side never share
// a row's marks.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace lumarch {

class DrawnRows {
 public:
  // The image the next frame goes into, by where its pixels are, the serial
  // number its owner gives it (a new image gets a new one) and the frame's
  // size. Gives whether the image still holds the last frame this record
  // describes: only then does the frame clear just what that one wrote.
  bool begin(const void* pixels, std::int64_t serial, int width, int height);
  // Whether the frame begun clears only what the last one wrote.
  bool holds_last_frame() const { return holds_; }
  // Something other than a frame marked here wrote the image: the next frame
  // clears it whole.
  void forget();

  // Pixels [x0, x1] of row y were written (clamped to the frame).
  void mark(int y, int x0, int x1) {
    if (y < 0 || y >= height_ || x1 < 0 || x0 >= width_ || x0 > x1) return;
    const int first = (x0 < 0 ? 0 : x0) / STRETCH, last = (x1 >= width_ ? width_ - 1 : x1) / STRETCH;
    std::uint64_t* row = rows_.data() + static_cast<std::size_t>(y) * words_;
    for (int word = first / 64; word <= last / 64; ++word) {
      const int from = word == first / 64 ? first % 64 : 0, to = word == last / 64 ? last % 64 : 63;
      const std::uint64_t upto = to == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (to + 1)) - 1;
      row[word] |= upto & ~((std::uint64_t{1} << from) - 1);
    }
  }
  // Pixels [x0, x1] x [y0, y1] were written.
  void mark_box(int x0, int y0, int x1, int y1) {
    for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < height_; ++y) mark(y, x0, x1);
  }

  // Clears rows [top, bottom) of `surface` (the frame's, an RGB24 or ARGB32
  // image of the frame's size) to opaque black as clear_frame_rows does:
  // where the last frame wrote when the image holds it, else all of them;
  // either way their marks start again from none.
  void clear_rows(cairo_surface_t* surface, int top, int bottom);

  // Pixels one mark stands for across a row.
  static constexpr int STRETCH = 16;
  // Whether any pixel of [x0, x1] of row y is marked.
  bool marked(int y, int x0, int x1) const;
  // Which squares of TILE × TILE pixels (from the frame's corner; those at the
  // right and bottom edges may be cut short) hold a mark: tile_columns() ×
  // tile_rows() flags, row after row.
  static constexpr int TILE = 64;
  int tile_columns() const { return (width_ + TILE - 1) / TILE; }
  int tile_rows() const { return (height_ + TILE - 1) / TILE; }
  std::vector<std::uint8_t> marked_tiles() const;

 private:
  std::vector<std::uint64_t> rows_;
  const void* pixels_ = nullptr;
  std::int64_t serial_ = 0;
  int width_ = 0, height_ = 0;
  int words_ = 0;       // of marks per row
  bool known_ = false;  // the image holds the frame the marks describe
  bool holds_ = false;
};

}  // namespace lumarch
