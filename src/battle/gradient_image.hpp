// A two-stop linear gradient painted into a scratch image and set as the source.
// cairo composites a gradient source row by row through pixman's general path,
// which clears a 24 KB scanline buffer on every row; an image source at a whole-
// pixel offset takes pixman's fast path instead. The image covers only the
// device box that the stroke can touch, within the clip.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "battle/model.hpp"
#include "battle/view_box.hpp"

namespace lumarch {

class GradientImage {
 public:
  // The gradient runs from p (opacity a0) to q (opacity a1) in user space and
  // is padded beyond them; `box` is the user-space box the drawing stays in.
  // Returns false, leaving the source alone, when the gradient has no length.
  bool set_source(cairo_t* ctx, Vec2 p, Vec2 q, Color color, double a0, double a1, const Bounds& box) {
    cairo_user_to_device(ctx, &p.x, &p.y);
    cairo_user_to_device(ctx, &q.x, &q.y);
    const double dx = q.x - p.x, dy = q.y - p.y, length2 = dx * dx + dy * dy;
    if (!(length2 > 1e-6)) return false;
    // Device box of the drawing, one pixel wider for the antialiased fringe, cut to the clip.
    double bx[2] = {box.x0, box.x1}, by[2] = {box.y0, box.y1};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (double ux : bx)
      for (double uy : by) {
        double x = ux, y = uy;
        cairo_user_to_device(ctx, &x, &y);
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    double cx0, cy0, cx1, cy1;
    cairo_clip_extents(ctx, &cx0, &cy0, &cx1, &cy1);
    cairo_user_to_device(ctx, &cx0, &cy0);
    cairo_user_to_device(ctx, &cx1, &cy1);
    const int left = static_cast<int>(std::floor(std::max(x0 - 1, std::min(cx0, cx1))));
    const int top = static_cast<int>(std::floor(std::max(y0 - 1, std::min(cy0, cy1))));
    const int right = static_cast<int>(std::ceil(std::min(x1 + 1, std::max(cx0, cx1))));
    const int bottom = static_cast<int>(std::ceil(std::min(y1 + 1, std::max(cy0, cy1))));
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0) return false;
    pixels_.resize(static_cast<std::size_t>(w) * h);
    // Colours as 8-bit stops, interpolated along the gradient and premultiplied, as pixman does.
    const double r8 = std::round(color.r * 255) / 255, g8 = std::round(color.g * 255) / 255,
                 b8 = std::round(color.b * 255) / 255;
    const double s0 = std::clamp(a0, 0.0, 1.0) * 255, s1 = std::clamp(a1, 0.0, 1.0) * 255;
    for (int row = 0; row < h; ++row) {
      std::uint32_t* out = pixels_.data() + static_cast<std::size_t>(row) * w;
      const double cy = top + row + 0.5 - p.y;
      for (int col = 0; col < w; ++col) {
        const double cx = left + col + 0.5 - p.x;
        const double t = std::clamp((cx * dx + cy * dy) / length2, 0.0, 1.0);
        const double a = s0 + (s1 - s0) * t;
        const auto byte = [](double v) { return static_cast<std::uint32_t>(v + 0.5); };
        out[col] = byte(a) << 24 | byte(a * r8) << 16 | byte(a * g8) << 8 | byte(a * b8);
      }
    }
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels_.data()), CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_pattern_t* source = cairo_pattern_create_for_surface(image);
    // User space to image pixels: the context's transform, then the box's corner.
    cairo_matrix_t m;
    cairo_get_matrix(ctx, &m);
    m.x0 -= left;
    m.y0 -= top;
    cairo_pattern_set_matrix(source, &m);
    cairo_pattern_set_filter(source, CAIRO_FILTER_NEAREST);
    cairo_set_source(ctx, source);
    cairo_pattern_destroy(source);
    cairo_surface_destroy(image);
    return true;
  }

  // Called after the stroke: the pixels belong to the source until then.
  void release(cairo_t* ctx) { cairo_set_source_rgb(ctx, 0, 0, 0); }

 private:
  std::vector<std::uint32_t> pixels_;
};

}  // namespace lumarch
