// The part of the user space that a drawing context can still change: its clip
// (the whole target without one). Drawing skips what lies wholly outside it
// before building any path; cairo would discard the stroke anyway, but only
// after the path, the stroke set-up and the extents were paid for.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "base/portable_math.hpp"
#include "raster/geometry.hpp"

namespace lumarch {

struct ViewBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Two device pixels in user units: room for the antialiased fringe.
  double pixel = 0;

  static ViewBox of(cairo_t* ctx) {
    ViewBox v;
    cairo_clip_extents(ctx, &v.x0, &v.y0, &v.x1, &v.y1);
    double dx = 2, dy = 0, ex = 0, ey = 2;
    cairo_device_to_user_distance(ctx, &dx, &dy);
    cairo_device_to_user_distance(ctx, &ex, &ey);
    v.pixel = std::max(pmath::hypot(dx, dy), pmath::hypot(ex, ey));
    return v;
  }
  // Whether the box [x0, x1] x [y0, y1] grown by `margin` meets the view.
  bool touches(double bx0, double by0, double bx1, double by1, double margin) const {
    return bx1 + margin >= x0 && bx0 - margin <= x1 && by1 + margin >= y0 && by0 - margin <= y1;
  }
  bool touches_circle(double x, double y, double radius) const { return touches(x, y, x, y, radius); }
};

// Bounding box of some points: {x0, y0, x1, y1}; empty input gives an inverted box that touches nothing.
struct Bounds {
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  void add(double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  void add(std::span<const Vec2> points) {
    for (const Vec2& p : points) add(p.x, p.y);
  }
  bool meets(const ViewBox& view, double margin) const { return view.touches(x0, y0, x1, y1, margin); }
};

}  // namespace lumarch
