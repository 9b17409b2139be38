#include "battle/direct_strokes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumarch {

namespace {

// Pixman's rounded product of two 8-bit fractions.
inline std::uint32_t mul_un8(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t = a * b + 0x80;
  return ((t >> 8) + t) >> 8;
}

// A colour channel as cairo hands it to pixman: 16 bits, then the top 8.
inline std::uint32_t channel(double v) {
  return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5) >> 8;
}

struct Premultiplied {
  std::uint32_t r, g, b, a;
};

Premultiplied premultiply(Color c, double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  return {channel(c.r * alpha), channel(c.g * alpha), channel(c.b * alpha), channel(alpha)};
}

// The share of a unit pixel lying on the near side of a straight edge, for a
// pixel centre `s` inside the edge (negative: outside). The pixel seen along the
// edge's normal is the sum of two even spreads, of widths `a` <= `b` (the
// normal's components), so the share rises quadratically, then linearly, then
// quadratically again.
struct EdgeShare {
  double a = 0, b = 1, inv2ab = 0;
  explicit EdgeShare(double nx, double ny) {
    a = std::min(std::fabs(nx), std::fabs(ny));
    b = std::max(std::fabs(nx), std::fabs(ny));
    inv2ab = a > 1e-6 ? 1 / (2 * a * b) : 0;
  }
  double operator()(double s) const {
    const double outer = (a + b) / 2, inner = (b - a) / 2;
    if (s <= -outer) return 0;
    if (s >= outer) return 1;
    if (s < -inner) return (s + outer) * (s + outer) * inv2ab;
    if (s <= inner) return 0.5 + s / b;
    return 1 - (outer - s) * (outer - s) * inv2ab;
  }
  // The share between two parallel edges `half` either side of a line at distance d.
  double band(double d, double half) const { return (*this)(half - d) - (*this)(-half - d); }
};

// The x interval where the line y = c crosses the capsule of radius r around a-b.
bool capsule_row(const Vec2& a, const Vec2& b, double r, double c, double& lo, double& hi) {
  lo = 1e300;
  hi = -1e300;
  for (const Vec2* e : {&a, &b}) {
    const double dy = c - e->y;
    if (dy * dy <= r * r) {
      const double half = std::sqrt(r * r - dy * dy);
      lo = std::min(lo, e->x - half);
      hi = std::max(hi, e->x + half);
    }
  }
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length > 1e-12) {
    const double ux = dx / length, uy = dy / length;
    // Across: |-uy (x - ax) + ux (c - ay)| <= r; along: 0 <= ux (x - ax) + uy (c - ay) <= length.
    double x0 = -1e300, x1 = 1e300;
    auto limit = [&](double k, double m, double low, double high) {
      if (std::fabs(k) < 1e-12) {
        if (m < low || m > high) x0 = 1e300;
        return;
      }
      double p = (low - m) / k, q = (high - m) / k;
      if (p > q) std::swap(p, q);
      x0 = std::max(x0, a.x + p);
      x1 = std::min(x1, a.x + q);
    };
    limit(-uy, ux * (c - a.y), -r, r);
    limit(ux, uy * (c - a.y), 0, length);
    if (x0 <= x1) {
      lo = std::min(lo, x0);
      hi = std::max(hi, x1);
    }
  }
  return lo <= hi;
}

thread_local DirectStrokes* thread_strokes = nullptr;

}  // namespace

DirectStrokes& DirectStrokes::of_thread() {
  thread_local DirectStrokes strokes;
  return strokes;
}

DirectStrokes::Scope::Scope(cairo_t* ctx, int top, int bottom) {
  DirectStrokes& d = of_thread();
  cairo_surface_t* target = cairo_get_target(ctx);
  cairo_surface_flush(target);
  d.target_ = target;
  d.data_ = cairo_image_surface_get_data(target);
  d.opaque_ = cairo_image_surface_get_format(target) == CAIRO_FORMAT_RGB24;
  d.stride_ = cairo_image_surface_get_stride(target);
  d.width_ = cairo_image_surface_get_width(target);
  d.top_ = std::max(0, top);
  d.bottom_ = std::min(cairo_image_surface_get_height(target), bottom);
  thread_strokes = &d;
}

DirectStrokes::Scope::~Scope() {
  thread_strokes->target_ = nullptr;
  thread_strokes = nullptr;
}

DirectStrokes* DirectStrokes::for_context(cairo_t* ctx) {
  DirectStrokes* d = thread_strokes;
  if (!d || cairo_get_target(ctx) != d->target_ || cairo_get_group_target(ctx) != d->target_ ||
      cairo_get_operator(ctx) != CAIRO_OPERATOR_OVER)
    return nullptr;
  cairo_matrix_t m;
  cairo_get_matrix(ctx, &m);
  // Circles must stay round: a rotation and one scale, nothing else.
  const double scale = std::hypot(m.xx, m.yx);
  if (scale <= 0 || std::fabs(m.xx - m.yy) > 1e-9 * scale || std::fabs(m.xy + m.yx) > 1e-9 * scale)
    return nullptr;
  // The only clip allowed is the frame's own rows.
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(ctx);
  bool plain = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1;
  if (plain) {
    double x0 = clip->rectangles[0].x, y0 = clip->rectangles[0].y;
    double x1 = x0 + clip->rectangles[0].width, y1 = y0 + clip->rectangles[0].height;
    cairo_user_to_device(ctx, &x0, &y0);
    cairo_user_to_device(ctx, &x1, &y1);
    const double eps = 1e-6;
    plain = std::fabs(std::min(x0, x1)) < eps && std::fabs(std::max(x0, x1) - d->width_) < eps &&
            std::fabs(std::min(y0, y1) - d->top_) < eps && std::fabs(std::max(y0, y1) - d->bottom_) < eps;
  }
  cairo_rectangle_list_destroy(clip);
  if (!plain) return nullptr;
  d->m_ = m;
  d->scale_ = scale;
  return d;
}

bool DirectStrokes::cover(double radius) {
  touched_.clear();
  const std::size_t rows = static_cast<std::size_t>(bottom_ - top_);
  // Eight spare bytes let the composite read a row eight at a time.
  if (coverage_.size() != rows * width_ + 8) {
    coverage_.assign(rows * width_ + 8, 0);
    reach_.assign(rows, Reach{});
  }
  // Every pixel with a share has its centre within this reach of a segment.
  const double reach = radius + 0.7072;
  for (const Capsule& k : capsules_) {
    const int y0 = std::max(top_, static_cast<int>(std::floor(std::min(k.a.y, k.b.y) - reach)));
    const int y1 = std::min(bottom_ - 1, static_cast<int>(std::floor(std::max(k.a.y, k.b.y) + reach)));
    if (y0 > y1) continue;
    const double dx = k.b.x - k.a.x, dy = k.b.y - k.a.y, length = std::sqrt(dx * dx + dy * dy);
    const double ux = length > 1e-12 ? dx / length : 1, uy = length > 1e-12 ? dy / length : 0;
    const EdgeShare side(-uy, ux);
    for (int y = y0; y <= y1; ++y) {
      const double cy = y + 0.5;
      double lo, hi;
      if (!capsule_row(k.a, k.b, reach, cy, lo, hi)) continue;
      const int x0 = std::max(0, static_cast<int>(std::ceil(lo - 0.5)));
      const int x1 = std::min(width_ - 1, static_cast<int>(std::floor(hi - 0.5)));
      if (x0 > x1) continue;
      std::uint8_t* line = coverage_.data() + static_cast<std::size_t>(y - top_) * width_;
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5 - k.a.x, py = cy - k.a.y;
        const double along = px * ux + py * uy;
        double share;
        if (along < 0 || along > length) {
          // Beyond an end: the cap, taken as straight across the line to its centre.
          const double ex = along < 0 ? px : px - dx, ey = along < 0 ? py : py - dy;
          const double d = std::sqrt(ex * ex + ey * ey);
          if (d >= reach) continue;
          share = d > 1e-12 ? EdgeShare(ex / d, ey / d).band(d, radius) : side.band(0, radius);
        } else {
          share = side.band(px * -uy + py * ux, radius);
        }
        const auto m = static_cast<std::uint8_t>(share * 255 + 0.5);
        if (m > line[x]) line[x] = m;
      }
      Reach& r = reach_[y - top_];
      if (r.x0 > r.x1) {
        touched_.push_back(y);
        r = {x0, x1};
      } else {
        r = {std::min(r.x0, x0), std::max(r.x1, x1)};
      }
    }
  }
  return !touched_.empty();
}

template <class Source>
void DirectStrokes::composite(const Source& source) {
  for (const int row : touched_) {
    Reach& r = reach_[row - top_];
    unsigned char* line = data_ + static_cast<std::ptrdiff_t>(row) * stride_;
    std::uint8_t* cover = coverage_.data() + static_cast<std::size_t>(row - top_) * width_;
    for (int x = r.x0; x <= r.x1; ++x) {
      // Pieces of one stroke can lie far apart in a row: skip the gaps eight at a time.
      std::uint64_t eight;
      std::memcpy(&eight, cover + x, 8);
      if (eight == 0) {
        x += 7;
        continue;
      }
      const std::uint32_t m = cover[x];
      if (m == 0) continue;
      cover[x] = 0;
      const Premultiplied s = source(x, row);
      const std::uint32_t sa = mul_un8(s.a, m), keep = 255 - sa;
      std::uint32_t p;
      std::memcpy(&p, line + 4 * x, 4);
      const std::uint32_t b8 = mul_un8(s.b, m) + mul_un8(p & 255, keep);
      const std::uint32_t g8 = mul_un8(s.g, m) + mul_un8(p >> 8 & 255, keep);
      const std::uint32_t r8 = mul_un8(s.r, m) + mul_un8(p >> 16 & 255, keep);
      const std::uint32_t a8 = opaque_ ? 255 : sa + mul_un8(p >> 24, keep);
      p = b8 | g8 << 8 | r8 << 16 | a8 << 24;
      std::memcpy(line + 4 * x, &p, 4);
    }
    r = Reach{};
  }
}

void DirectStrokes::stroke(std::span<const Points> paths, bool close, double width, Color color, double alpha) {
  capsules_.clear();
  for (const Points& path : paths) {
    if (path.empty()) continue;
    Vec2 prev = to_device(path[0]);
    const Vec2 first = prev;
    if (path.size() == 1) continue;  // a lone point strokes nothing
    for (std::size_t i = 1; i < path.size(); ++i) {
      const Vec2 p = to_device(path[i]);
      add_segment(prev, p);
      prev = p;
    }
    if (close) add_segment(prev, first);
  }
  if (!cover(width * scale_ / 2)) return;
  cairo_surface_flush(target_);
  const Premultiplied s = premultiply(color, alpha);
  composite([&](int, int) { return s; });
  cairo_surface_mark_dirty(target_);
}

bool DirectStrokes::stroke_faded(std::span<const Vec2> device_points, double width, Color color, Vec2 p, Vec2 q,
                                 double alpha_p, double alpha_q) {
  const Vec2 dp = to_device(p), dq = to_device(q);
  const double dx = dq.x - dp.x, dy = dq.y - dp.y, length2 = dx * dx + dy * dy;
  if (length2 < 1e-9) return false;
  capsules_.clear();
  for (std::size_t i = 1; i < device_points.size(); ++i) add_segment(device_points[i - 1], device_points[i]);
  if (!cover(width * scale_ / 2)) return true;
  cairo_surface_flush(target_);
  // Opacity by pixel centre along the gradient, as pixman samples it.
  const double ux = dx / length2, uy = dy / length2;
  composite([&](int x, int y) {
    const double t = std::clamp((x + 0.5 - dp.x) * ux + (y + 0.5 - dp.y) * uy, 0.0, 1.0);
    return premultiply(color, alpha_p + (alpha_q - alpha_p) * t);
  });
  cairo_surface_mark_dirty(target_);
  return true;
}

}  // namespace lumarch
