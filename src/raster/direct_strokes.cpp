#include "raster/direct_strokes.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/portable_math.hpp"
#include "raster/frame_buffer.hpp"
#include "raster/stroke_shading.hpp"

namespace lumarch {

namespace {

// Pixman's rounded product of two 8-bit fractions.
inline std::uint32_t mul_un8(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t = a * b + 0x80;
  return ((t >> 8) + t) >> 8;
}

// A colour channel as cairo hands it to pixman: 16 bits, then the top 8. What
// is not a number counts as 0.
inline std::uint32_t channel(double v) {
  v = v > 0 ? std::min(v, 1.0) : 0.0;
  return static_cast<std::uint32_t>(v * 65535.0 + 0.5) >> 8;
}

using Premultiplied = DirectStrokes::Premultiplied;

Premultiplied premultiply(Color c, double alpha) {
  alpha = std::clamp(alpha, 0.0, 1.0);
  return {channel(c.r * alpha), channel(c.g * alpha), channel(c.b * alpha), channel(alpha)};
}

thread_local DirectStrokes* thread_strokes = nullptr;

// Rows are shaded eight pixels at a time where the processor can (AVX2), else
// four; both give the same bytes.
bool has_wide_lanes() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}
std::atomic<bool> wide_lanes{has_wide_lanes()};

RowShader row_shader_for(bool halo, bool stretched, bool directed) {
  return wide_lanes.load(std::memory_order_relaxed) ? wide_row_shader(halo, stretched, directed)
                                                    : row_shader(halo, stretched, directed);
}

SolidCompositor composite_solid_for() {
  return wide_lanes.load(std::memory_order_relaxed) ? wide_solid_compositor() : composite_solid;
}

FadedCompositor composite_faded_for() {
  return wide_lanes.load(std::memory_order_relaxed) ? wide_faded_compositor() : composite_faded;
}

GlowCompositor composite_glow_for() {
  return wide_lanes.load(std::memory_order_relaxed) ? wide_glow_compositor() : composite_glow;
}

// Device coordinates beyond this are out of range: a path with one, or with a
// coordinate that is not a number, draws nothing. Within it, differences of
// coordinates stay finite.
constexpr double FARTHEST = 1e300;

bool in_range(Vec2 p) {
  return std::fabs(p.x) <= FARTHEST && std::fabs(p.y) <= FARTHEST;
}

// A coordinate already rounded to whole pixels as an int. Far beyond any frame
// it is held at +-2^30, where it still compares the same with the frame's
// edges; what is not a number counts as far below.
inline int pixels(double v) {
  constexpr double far = 1 << 30;
  return static_cast<int>(v > -far ? std::min(v, far) : -far);
}

// Geometry that reaches further than this many pixels outside the frame is cut
// down near it first: single-precision shading and pixel indices lose their
// footing far out, and closer in the cut would only add rounding.
constexpr double FAR = 1 << 16;
// A segment cut down near the frame keeps this many pixels of room beyond its reach.
constexpr double CUT_ROOM = 4;

// How far beyond the pen's radius a pixel's centre may lie and the pixel
// still get a share: a little over half its diagonal.
constexpr double SHARE_REACH = 0.7072;
// How far beyond the halo's radius its ramp reaches.
constexpr double HALO_RAMP_REACH = 0.5;
// Runs of a row this few pixels apart or closer share one stretch of shares.
constexpr int NEARLY_MEET = 8;
// Runs of one capsule handed to the row shader at once, at most.
constexpr std::size_t RUNS_A_BATCH = 64;
// How many stretches ahead the compositing fetches the frame's pixels.
constexpr std::size_t PREFETCH_AHEAD = 4;

// Where the segment from a to b crosses the line on which coordinate `axis`
// (0: x, 1: y) is v; a and b lie on either side of it, one strictly. Worked
// out from the nearer end, so a far end costs no precision near the frame.
Vec2 crossing(Vec2 a, Vec2 b, int axis, double v) {
  auto along = [axis](Vec2 p) { return axis == 0 ? p.x : p.y; };
  auto other = [axis](Vec2 p) { return axis == 0 ? p.y : p.x; };
  if (std::fabs(along(b) - v) < std::fabs(along(a) - v)) std::swap(a, b);
  const double t = (v - along(a)) / (along(b) - along(a));
  const double w = other(a) + (other(b) - other(a)) * t;
  return axis == 0 ? Vec2{v, w} : Vec2{w, v};
}

// Cuts the segment from a to b (in range) to the box [x0, x1] x [y0, y1];
// false when none of it lies inside.
bool clip(Vec2& a, Vec2& b, double x0, double y0, double x1, double y1) {
  struct Side {
    int axis;
    double at, inward;
  };
  for (const Side s : {Side{0, x0, 1}, Side{0, x1, -1}, Side{1, y0, 1}, Side{1, y1, -1}}) {
    auto inside = [&](Vec2 p) { return s.inward * ((s.axis == 0 ? p.x : p.y) - s.at) >= 0; };
    const bool in_a = inside(a), in_b = inside(b);
    if (!in_a && !in_b) return false;
    if (!in_a) a = crossing(a, b, s.axis, s.at);
    if (!in_b) b = crossing(a, b, s.axis, s.at);
  }
  return true;
}

}  // namespace

DirectStrokes::ZeroedBytes::~ZeroedBytes() {
  free_zeroed(data_, size_);
}

void DirectStrokes::ZeroedBytes::reserve(std::size_t size) {
  if (size <= size_) return;
  // Growing by half again at least keeps the number of moves small; the
  // bytes come zeroed from the system, and the pages already in use go along.
  const std::size_t grown = std::max(size, size_ + size_ / 2);
  void* at = grow_zeroed(data_, size_, grown);
  if (!at) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(at);
  size_ = grown;
}

bool DirectStrokes::use_wide_lanes(bool wide) {
  wide_lanes.store(wide && has_wide_lanes(), std::memory_order_relaxed);
  return wide_lanes.load(std::memory_order_relaxed);
}

void DirectStrokes::ready_scratch(int width, int rows) {
  DirectStrokes& d = of_thread();
  const std::size_t w = std::clamp(width, 1, 1 << 14), r = std::clamp(rows, 1, 1 << 12);
  // The mothership's hull and the widest wakes, the largest strokes of a
  // battle, grow with the frame and cover up to about a sixth of a band's
  // pixels; their capsules reach about eight runs a row, in four stretches.
  const std::size_t shares = w * r / 6;
  // Written once, zero as they are: the system may leave setting up a page
  // until it is first written.
  for (ZeroedBytes* bytes : {&d.coverage_, &d.halo_, &d.path_, &d.path_ways_, &d.ways_}) {
    bytes->reserve(shares);
    std::memset(bytes->data(), 0, shares);
  }
  // Made and emptied (the runs' room made), for the same reason.
  if (d.runs_.size() < 8 * r) d.runs_.resize(8 * r);
  if (d.in_row_.size() < 8 * r) d.in_row_.resize(8 * r);
  if (d.stretches_.empty() && d.stretches_.capacity() < 4 * r) {
    d.stretches_.resize(4 * r);
    d.stretches_.clear();
  }
}

DirectStrokes& DirectStrokes::of_thread() {
  thread_local DirectStrokes strokes;
  return strokes;
}

DirectStrokes::Scope::Scope(cairo_t* ctx, int top, int bottom, DrawnRows* drawn) {
  DirectStrokes& d = of_thread();
  d.drawn_ = drawn;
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
  thread_strokes->drawn_ = nullptr;
  thread_strokes = nullptr;
}

void DirectStrokes::cairo_drawing(cairo_t* ctx, double reach, bool clipped) {
  DirectStrokes* d = thread_strokes;
  if (!d || !d->drawn_ || cairo_get_target(ctx) != d->target_) return;
  double x0, y0, x1, y1;
  if (clipped) {
    cairo_clip_extents(ctx, &x0, &y0, &x1, &y1);
  } else {
    cairo_path_extents(ctx, &x0, &y0, &x1, &y1);
  }
  if (x0 > x1 || y0 > y1) return;
  x0 -= reach;
  y0 -= reach;
  x1 += reach;
  y1 += reach;
  // The box's corners in device space; a pixel more for antialiasing.
  Bounds box;
  for (double x : {x0, x1})
    for (double y : {y0, y1}) {
      double dx = x, dy = y;
      cairo_user_to_device(ctx, &dx, &dy);
      box.add(dx, dy);
    }
  if (!std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) || !std::isfinite(box.y1)) {
    d->drawn_->mark_box(0, d->top_, d->width_ - 1, d->bottom_ - 1);
    return;
  }
  const double far = 1e7;
  const int left = static_cast<int>(std::clamp(std::floor(box.x0) - 1, -1.0, far));
  const int right = static_cast<int>(std::clamp(std::floor(box.x1) + 1, -1.0, far));
  const int top = std::max(d->top_, static_cast<int>(std::clamp(std::floor(box.y0) - 1, -1.0, far)));
  const int bottom =
      std::min(d->bottom_ - 1, static_cast<int>(std::clamp(std::floor(box.y1) + 1, -1.0, far)));
  d->drawn_->mark_box(left, top, right, bottom);
}

DirectStrokes* DirectStrokes::for_context(cairo_t* ctx) {
  DirectStrokes* d = thread_strokes;
  if (!d || cairo_get_target(ctx) != d->target_ || cairo_get_group_target(ctx) != d->target_ ||
      cairo_get_operator(ctx) != CAIRO_OPERATOR_OVER)
    return nullptr;
  cairo_matrix_t m;
  cairo_get_matrix(ctx, &m);
  const double det = m.xx * m.yy - m.xy * m.yx;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12 || !std::isfinite(m.x0) || !std::isfinite(m.y0))
    return nullptr;
  // The only clip allowed is the frame's own rows, checked in device space.
  cairo_identity_matrix(ctx);
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(ctx);
  cairo_set_matrix(ctx, &m);
  const bool plain = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1 &&
                     clip->rectangles[0].x == 0 && clip->rectangles[0].width == d->width_ &&
                     clip->rectangles[0].y == d->top_ && clip->rectangles[0].height == d->bottom_ - d->top_;
  cairo_rectangle_list_destroy(clip);
  if (!plain) return nullptr;
  d->m_ = m;
  // A display whose shape differs a little from the world's (a wide screen, a
  // window under fractional scaling) scales x and y a hair apart: the pen is
  // then an ellipse that a circle of the mean radius matches to a small part of
  // a pixel, checked per stroke by `take_pen`.
  d->near_round_ = m.xx > 0 && m.yy > 0 && m.xy == 0 && m.yx == 0 &&
                   std::fabs(m.xx - m.yy) <= NEAR_ROUND * std::max(m.xx, m.yy);
  d->mean_scale_ = d->near_round_ ? (m.xx + m.yy) / 2 : std::sqrt(std::fabs(det));
  d->wobble_ = d->near_round_ ? std::fabs(m.xx - m.yy) / 2 : 0;
  d->round_ = d->near_round_;
  d->scale_ = d->mean_scale_;
  // The longest axis of the ellipse the transform makes of a unit circle.
  const double sum = m.xx * m.xx + m.xy * m.xy + m.yx * m.yx + m.yy * m.yy;
  d->stretch_ = std::sqrt((sum + std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2);
  return d;
}

void DirectStrokes::take_pen(double radius) {
  // A circle of the mean radius strays from the pen's ellipse by at most the
  // radius times half the difference of the scales.
  round_ = near_round_ && radius * wobble_ <= ROUND_ENOUGH;
  scale_ = round_ ? mean_scale_ : std::sqrt(std::fabs(m_.xx * m_.yy - m_.xy * m_.yx));
}

double DirectStrokes::across(Vec2 p, Vec2 q) const {
  if (round_) return scale_;
  const double dx = q.x - p.x, dy = q.y - p.y;
  double length = std::sqrt(dx * dx + dy * dy);
  if (!std::isfinite(length)) length = pmath::hypot(dx, dy);  // too long to square
  if (length < 1e-12) return scale_;
  // The pen's edge beside the segment has the user-space normal n; in device
  // space its normal is the inverse transpose of the transform applied to n,
  // and the strip of half-width 1 around the segment is 1 / |that| wide there.
  const double nx = -dy / length, ny = dx / length;
  const double det = m_.xx * m_.yy - m_.xy * m_.yx;
  const double mx = (m_.yy * nx - m_.yx * ny) / det, my = (-m_.xy * nx + m_.xx * ny) / det;
  const double across = 1 / std::sqrt(mx * mx + my * my);
  // A segment too long to have a direction takes the widest the pen gets.
  return std::isfinite(across) ? across : stretch_;
}

namespace {

// Four bytes as four floats.
inline Four floats(std::uint32_t v) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(b, zero));
}

// The two components of four ways out, -1 to 1.
inline void way_components(std::uint32_t codes, Four& x, Four& y) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b =
      _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(codes)), zero), zero);
  const Four scale = four(1 / 7.49f);
  x = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_and_si128(b, _mm_set1_epi32(15))), four(7.5f)), scale);
  y = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_srli_epi32(b, 4)), four(7.5f)), scale);
}

// Four shares of two paths joined into the share of their union, each by the
// ways out of the two lines there. Each share is taken as the part of the
// pixel beyond a straight edge: edges facing the same way cover the same part
// (the larger share), edges facing each other cover opposite parts (the sum,
// as far as it goes), and edges across each other overlap as a product. The
// union keeps the way of the larger share.
inline void join_four(std::uint8_t* to, std::uint8_t* ways, std::uint32_t v, std::uint32_t v_ways) {
  std::uint32_t old, old_ways;
  std::memcpy(&old, to, 4);
  std::memcpy(&old_ways, ways, 4);
  if (old == 0) {
    // Nothing of the other paths lies here, as in most of a path: the union
    // is the new shares, and their ways where they have a share.
    const auto out_ways = static_cast<std::uint32_t>(larger_ways(0, v, old_ways, v_ways));
    std::memcpy(to, &v, 4);
    std::memcpy(ways, &out_ways, 4);
    return;
  }
  const Four inv255 = four(1.f / 255);
  const Four a = _mm_mul_ps(floats(old), inv255), b = _mm_mul_ps(floats(v), inv255);
  Four ax, ay, bx, by;
  way_components(old_ways, ax, ay);
  way_components(v_ways, bx, by);
  const Four zero = _mm_setzero_ps(), one = four(1);
  const Four c = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), four(-1)), one);
  const Four ab = _mm_mul_ps(a, b);
  const Four same = _mm_sub_ps(_mm_min_ps(a, b), ab);
  const Four facing = _mm_sub_ps(_mm_max_ps(_mm_sub_ps(_mm_add_ps(a, b), one), zero), ab);
  const Four toward = _mm_cmpge_ps(c, zero);
  const Four shift = _mm_or_ps(_mm_and_ps(toward, _mm_mul_ps(c, same)),
                               _mm_andnot_ps(toward, _mm_mul_ps(_mm_sub_ps(zero, c), facing)));
  const Four joined = _mm_sub_ps(_mm_add_ps(a, b), _mm_add_ps(ab, shift));
  const std::uint32_t out = bytes(joined);
  const auto out_ways = static_cast<std::uint32_t>(larger_ways(old, v, old_ways, v_ways));
  std::memcpy(to, &out, 4);
  std::memcpy(ways, &out_ways, 4);
}

// The columns [lo, hi] where the row line y = c crosses the rectangle
// |across| <= reach, -reach <= along <= length + reach around a segment from a in
// direction u: it holds the capsule of radius `reach`.
//
// across = -uy (x - ax) + ux py and along = ux (x - ax) + uy py, each held to
// its limits, with py = c - ay: for each, the ends' columns move linearly with
// c. A limit whose column factor is (nearly) 0 runs along the rows instead: it
// only says which rows the rectangle crosses.
struct RowReach {
  double ax, ay;
  double low[2], high[2];  // the limits: across, along
  double per_row[2];       // the row's factor in each
  double inverse[2];       // 1 / the column's factor, or 0 where the limit runs along the rows
  RowReach(double ax_, double ay_, double ux, double uy, double length, double reach)
      : ax(ax_),
        ay(ay_),
        low{-reach, -reach},
        high{reach, length + reach},
        per_row{ux, uy},
        inverse{std::fabs(uy) < 1e-9 ? 0 : -1 / uy, std::fabs(ux) < 1e-9 ? 0 : 1 / ux} {}

  // Calls run(row, lo, hi) for each row y0..y1 (at its centre) that the
  // rectangle crosses. Each kind of rectangle has its own loop: a battle's
  // strokes cross a few hundred thousand rows a second.
  template <class Run>
  void rows(int y0, int y1, const Run& run) const {
    if (inverse[0] != 0 && inverse[1] != 0) {
      // Each end's column as a line in the row: at + y * slope. However steep a
      // limit, the rounding this adds stays far inside the room a pixel beyond
      // the reach leaves before it could take a share.
      double lo_at[2], hi_at[2], slope[2];
      for (int i = 0; i < 2; ++i) {
        columns(i, 0.5 - ay, lo_at[i], hi_at[i]);
        lo_at[i] += ax;
        hi_at[i] += ax;
        slope[i] = -per_row[i] * inverse[i];
      }
      for (int y = y0; y <= y1; ++y) {
        const double fy = y;
        const double lo = std::max(lo_at[0] + fy * slope[0], lo_at[1] + fy * slope[1]);
        const double hi = std::min(hi_at[0] + fy * slope[0], hi_at[1] + fy * slope[1]);
        if (lo <= hi) run(y, lo, hi);
      }
      return;
    }
    // One limit runs along the rows (a level or an upright segment).
    const int rows = inverse[0] == 0 ? 0 : 1, cols = 1 - rows;
    for (int y = y0; y <= y1; ++y) {
      const double py = y + 0.5 - ay;
      const double m = per_row[rows] * py;
      if (m < low[rows] || m > high[rows]) continue;
      double p, q;
      columns(cols, py, p, q);
      const double lo = ax + p, hi = ax + q;
      if (lo <= hi) run(y, lo, hi);
    }
  }

 private:
  // The columns, relative to ax, between which limit i holds at row offset py.
  void columns(int i, double py, double& p, double& q) const {
    const double m = per_row[i] * py;
    p = (low[i] - m) * inverse[i];
    q = (high[i] - m) * inverse[i];
    if (inverse[i] < 0) std::swap(p, q);
  }
};

}  // namespace

template <class Reach>
bool DirectStrokes::paths_meet(const Reach& reach_of) {
  // Each path's box, grown by its reach; capsules of a path come together.
  boxes_.clear();
  for (const Capsule& k : capsules_) {
    const double r = reach_of(k);
    if (boxes_.empty() || boxes_.back().path != k.path) boxes_.push_back({k.path, {}});
    Bounds& b = boxes_.back().box;
    b.add(std::min(k.a.x, k.b.x) - r, std::min(k.a.y, k.b.y) - r);
    b.add(std::max(k.a.x, k.b.x) + r, std::max(k.a.y, k.b.y) + r);
  }
  if (boxes_.size() < 2) return false;
  // Paths far apart (stars, bolts strewn over the frame) never share a pixel.
  std::sort(boxes_.begin(), boxes_.end(),
            [](const PathBox& a, const PathBox& b) { return a.box.x0 < b.box.x0; });
  for (std::size_t i = 0; i < boxes_.size(); ++i)
    for (std::size_t j = i + 1; j < boxes_.size() && boxes_[j].box.x0 <= boxes_[i].box.x1 + 1; ++j)
      if (boxes_[j].box.y0 <= boxes_[i].box.y1 + 1 && boxes_[i].box.y0 <= boxes_[j].box.y1 + 1) return true;
  return false;
}

double DirectStrokes::reach_of(const Capsule& k, double radius, double halo) const {
  // Every pixel with a share has its centre within this of a segment (a
  // stretched pen's caps reach as far as its longest axis); the halo's plain
  // ramp reaches half a pixel beyond its radius.
  const double extent = round_ ? k.across : std::max(k.across, stretch_);
  const double near = radius * extent + SHARE_REACH;
  return std::max(near, halo > 0 ? halo * extent + HALO_RAMP_REACH : 0.0);
}

bool DirectStrokes::cover(double radius, double halo) {
  touched_.clear();
  if (row_runs_.size() != static_cast<std::size_t>(bottom_ - top_)) row_runs_.assign(bottom_ - top_, 0);
  cut_far_capsules(radius, halo);
  PixelBox box;
  if (!stroke_box(radius, halo, box)) return false;
  gather_runs(radius, halo, box);
  if (touched_.empty()) return false;
  order_runs_by_row();
  // Within a path, where its segments overlap at a joint, a pixel takes the
  // larger of their shares: the joint is not painted twice. Where two paths of
  // one stroke share a pixel, taking the larger would leave a dark seam
  // between paths that lie side by side (a row of dashes), so their shares are
  // joined by the way each line's edge faces there (join_four).
  const bool several = paths_meet([&](const Capsule& k) { return reach_of(k, radius, halo); });
  const std::size_t size = join_stretches(several);
  // Eight spare bytes at the end let the composite read a stretch eight at a time.
  coverage_.reserve(size + 8);
  if (halo > 0) halo_.reserve(size + 8);
  if (several) {
    path_.reserve(size + 8);
    path_ways_.reserve(size + 8);
    ways_.reserve(size + 8);
  }
  shade_runs(radius, halo, several);
  return true;
}

// A segment that reaches far outside the frame is cut to a box around it with
// room for its reach: each pixel of the frame keeps its nearest point of the
// segment, and the cut ends lie too far out to touch one.
void DirectStrokes::cut_far_capsules(double radius, double halo) {
  auto far = [&](Vec2 p) {
    return p.x < -FAR || p.x > width_ + FAR || p.y < top_ - FAR || p.y > bottom_ + FAR;
  };
  std::erase_if(capsules_, [&](Capsule& k) {
    if (!far(k.a) && !far(k.b)) return false;
    const double room = reach_of(k, radius, halo) + CUT_ROOM;
    return !clip(k.a, k.b, -room, top_ - room, width_ + room, bottom_ + room);
  });
}

// The pixels the stroke may reach, within the frame's rows; false when that is none.
bool DirectStrokes::stroke_box(double radius, double halo, PixelBox& out) const {
  double reach = 0;
  for (const Capsule& k : capsules_) reach = std::max(reach, reach_of(k, radius, halo));
  Bounds box;
  for (const Capsule& k : capsules_) {
    box.add(k.a.x, k.a.y);
    box.add(k.b.x, k.b.y);
  }
  out.x0 = std::max(0, pixels(std::floor(box.x0 - reach)));
  out.y0 = std::max(top_, pixels(std::floor(box.y0 - reach)));
  out.x1 = std::min(width_ - 1, pixels(std::floor(box.x1 + reach)));
  out.y1 = std::min(bottom_ - 1, pixels(std::floor(box.y1 + reach)));
  return out.x0 <= out.x1 && out.y0 <= out.y1;
}

// Where each capsule reaches, row by row, as runs; each row with a run is
// noted once in touched_, and row_runs_ counts its runs.
void DirectStrokes::gather_runs(double radius, double halo, const PixelBox& box) {
  run_count_ = 0;
  const double left_edge = box.x0, right_edge = box.x1;
  for (std::size_t c = 0; c < capsules_.size(); ++c) {
    const Capsule& k = capsules_[c];
    const double reach = reach_of(k, radius, halo);
    const int y0 = std::max(box.y0, pixels(std::floor(std::min(k.a.y, k.b.y) - reach)));
    const int y1 = std::min(box.y1, pixels(std::floor(std::max(k.a.y, k.b.y) + reach)));
    if (y0 > y1) continue;
    const double dx = k.b.x - k.a.x, dy = k.b.y - k.a.y, length = std::sqrt(dx * dx + dy * dy);
    const double ux = length > 1e-12 ? dx / length : 1, uy = length > 1e-12 ? dy / length : 0;
    const RowReach reach_rows(k.a.x, k.a.y, ux, uy, length, reach);
    // At most a run a row, written in place.
    const std::size_t most = run_count_ + static_cast<std::size_t>(y1 - y0 + 1);
    if (runs_.size() < most) runs_.resize(std::max(most, 2 * runs_.size()));
    Run* out = runs_.data() + run_count_;
    reach_rows.rows(
        y0, y1, [&](int y, double lo, double hi) __attribute__((always_inline)) {
          // The pixels whose centres lie within [lo, hi], held to the stroke's box
          // (the rectangle's corners stick out of it; nothing there has a share).
          // Both ends are at least box.x0 >= 0 there, where a conversion to int
          // rounds down.
          const double left = std::max(lo - 0.5, left_edge), right = std::min(hi - 0.5, right_edge);
          int x0 = static_cast<int>(left);
          x0 += x0 < left;
          if (right < x0) return;
          const int x1 = static_cast<int>(right);
          *out++ = {static_cast<std::uint32_t>(c), 0, y, x0, x1, 0};
          if (row_runs_[y - top_]++ == 0) touched_.push_back(y);
        });
    run_count_ = static_cast<std::size_t>(out - runs_.data());
  }
}

// The runs row by row (in_row_), each row's in the order they were found;
// row_runs_ then holds where each touched row's runs end.
void DirectStrokes::order_runs_by_row() {
  std::uint32_t start = 0;
  for (const int y : touched_) {
    const std::uint32_t count = row_runs_[y - top_];
    row_runs_[y - top_] = start;
    start += count;
  }
  if (in_row_.size() < run_count_) in_row_.resize(std::max(run_count_, 2 * in_row_.size()));
  // Left ends are at least 0, within the stroke's box.
  for (std::uint32_t i = 0; i < run_count_; ++i)
    in_row_[row_runs_[runs_[i].y - top_]++] = static_cast<RunKey>(runs_[i].x0) << 32 | i;
}

// Each row's runs from left to right, joined into stretches where they meet or
// lie within a few pixels of each other, each stretch's shares after the last
// one's; with `several` paths, each run marked joined where its pixels meet
// another path's. Clears row_runs_ again; gives the bytes the shares take.
std::size_t DirectStrokes::join_stretches(bool several) {
  stretches_.clear();
  std::size_t size = 0;
  std::uint32_t first = 0;
  for (const int y : touched_) {
    const std::uint32_t end = row_runs_[y - top_];
    row_runs_[y - top_] = 0;
    const auto row_begin = in_row_.data() + first, row_end = in_row_.data() + end;
    sort_row(row_begin, row_end);
    for (auto i = row_begin; i != row_end; ++i) {
      Run& run = run_of(*i);
      if (i == row_begin || run.x0 > stretches_.back().x1 + NEARLY_MEET) {
        if (i != row_begin) size += static_cast<std::size_t>(stretches_.back().x1 - stretches_.back().x0) + 4;
        stretches_.push_back({y, run.x0, run.x1, size});
      } else {
        stretches_.back().x1 = std::max(stretches_.back().x1, run.x1);
      }
      run.at = stretches_.back().at + (run.x0 - stretches_.back().x0);
    }
    size += static_cast<std::size_t>(stretches_.back().x1 - stretches_.back().x0) + 4;
    if (several) mark_joined(row_begin, row_end);
    first = end;
  }
  return size;
}

// Of one row's runs, left to right, those in a cluster of runs that overlap
// one another (each pixel lies in one cluster) with more than one path among
// them are joined: every pixel is then reached by runs all joined or all not.
void DirectStrokes::mark_joined(RunIndex row_begin, RunIndex row_end) {
  RunIndex cluster = row_begin;
  int reach = 0;
  std::uint32_t path = 0;
  bool mixed = false;
  for (auto i = row_begin;; ++i) {
    if (i == row_end || run_of(*i).x0 > reach) {
      for (; cluster != i; ++cluster) run_of(*cluster).joined = mixed;
      if (i == row_end) return;
      reach = run_of(*i).x1;
      path = capsules_[run_of(*i).capsule].path;
      mixed = false;
      continue;
    }
    const Run& run = run_of(*i);
    mixed = mixed || capsules_[run.capsule].path != path;
    reach = std::max(reach, run.x1);
  }
}

// One row's runs by their left ends (runs that start alike in the order they
// were found). Most rows hold a few runs, best sorted by insertion.
void DirectStrokes::sort_row(RunIndex row_begin, RunIndex row_end) {
  if (row_end - row_begin > 16) {
    std::sort(row_begin, row_end);
    return;
  }
  for (auto i = row_begin + 1; i < row_end; ++i) {
    const RunKey run = *i;
    auto j = i;
    for (; j != row_begin && run < *(j - 1); --j) *j = *(j - 1);
    *j = run;
  }
}

// Adds the shares of the path whose runs run from `from` up to `path_end` to
// the stroke's, and clears them; `from` ends at path_end.
void DirectStrokes::add_path_shares(const Run*& from, const Run* path_end) {
  for (; from != path_end; ++from) {
    if (!from->joined) continue;
    std::uint8_t* const shares = path_.data() + from->at;
    std::uint8_t* const to = coverage_.data() + from->at;
    const int count = (from->x1 - from->x0 + 4) & ~3;
    std::uint8_t* const from_ways = path_ways_.data() + from->at;
    std::uint8_t* const to_ways = ways_.data() + from->at;
    for (int i = 0; i < count; i += 4) {
      std::uint32_t p, p_ways;
      std::memcpy(&p, shares + i, 4);
      if (p == 0) continue;
      std::memcpy(&p_ways, from_ways + i, 4);
      join_four(to + i, to_ways + i, p, p_ways);
      std::memset(shares + i, 0, 4);
    }
  }
}

namespace {

// The pen's shape across the segment from a to b, `across` device pixels per
// unit of its radius, as the row shaders take it; `stretched` is the
// transform when the pen is not round, else null.
PenShape pen_shape(Vec2 a, Vec2 b, double across, double radius, double halo,
                   const cairo_matrix_t* stretched) {
  const float r = static_cast<float>(radius * across), glow_edge = static_cast<float>(halo * across + 0.5);
  const double dx = b.x - a.x, dy = b.y - a.y, length = std::sqrt(dx * dx + dy * dy);
  const double ux = length > 1e-12 ? dx / length : 1, uy = length > 1e-12 ? dy / length : 0;
  PenShape shape{static_cast<float>(ux), static_cast<float>(uy), static_cast<float>(length), r, glow_edge};
  if (stretched) {
    const cairo_matrix_t& m = *stretched;
    const double det = m.xx * m.yy - m.xy * m.yx;
    shape.i00 = static_cast<float>(m.yy / det);
    shape.i01 = static_cast<float>(-m.xy / det);
    shape.i10 = static_cast<float>(-m.yx / det);
    shape.i11 = static_cast<float>(m.xx / det);
    shape.pen = static_cast<float>(radius);
    shape.pen_halo = static_cast<float>(halo);
  }
  return shape;
}

}  // namespace

// The shares, capsule by capsule: into the coverage itself where one path
// alone reaches (all of it when the paths never meet), else path by path
// through path_ and then into the coverage.
void DirectStrokes::shade_runs(double radius, double halo, bool several) {
  const Run* path_runs = runs_.data();
  const Run* run = runs_.data();
  const Run* const end = run + run_count_;
  const RowShader alone = row_shader_for(halo > 0, !round_, false);
  const RowShader joined = several ? row_shader_for(halo > 0, !round_, true) : nullptr;
  while (run != end) {
    const Capsule& k = capsules_[run->capsule];
    if (several && k.path != capsules_[path_runs->capsule].path) add_path_shares(path_runs, run);
    const PenShape shape = pen_shape(k.a, k.b, k.across, radius, halo, round_ ? nullptr : &m_);
    // The capsule's runs go to the shader together, those alone and those
    // joined each in their own batch.
    ShadedRun batch[2][RUNS_A_BATCH];
    std::size_t in_batch[2] = {0, 0};
    const auto flush = [&](int j) {
      if (in_batch[j]) (j ? joined : alone)(shape, batch[j], in_batch[j]);
      in_batch[j] = 0;
    };
    for (const std::uint32_t capsule = run->capsule; run != end && run->capsule == capsule; ++run) {
      const int j = run->joined;
      batch[j][in_batch[j]++] = {static_cast<float>(run->x0 + 0.5 - k.a.x),
                                 static_cast<float>(run->y + 0.5 - k.a.y),
                                 (run->x1 - run->x0 + 4) & ~3,
                                 (j ? path_.data() : coverage_.data()) + run->at,
                                 halo > 0 ? halo_.data() + run->at : nullptr,
                                 j ? path_ways_.data() + run->at : nullptr};
      if (in_batch[j] == RUNS_A_BATCH) flush(j);
    }
    flush(0);
    flush(1);
  }
  if (several) add_path_shares(path_runs, end);
}

namespace {

// Pixman's OVER of a premultiplied source through an 8-bit mask.
inline void over(unsigned char* pixel, const Premultiplied& s, std::uint32_t m, bool opaque) {
  const std::uint32_t sa = mul_un8(s.a, m), keep = 255 - sa;
  std::uint32_t p;
  std::memcpy(&p, pixel, 4);
  const std::uint32_t b8 = mul_un8(s.b, m) + mul_un8(p & 255, keep);
  const std::uint32_t g8 = mul_un8(s.g, m) + mul_un8(p >> 8 & 255, keep);
  const std::uint32_t r8 = mul_un8(s.r, m) + mul_un8(p >> 16 & 255, keep);
  const std::uint32_t a8 = opaque ? 255 : sa + mul_un8(p >> 24, keep);
  p = b8 | g8 << 8 | r8 << 16 | a8 << 24;
  std::memcpy(pixel, &p, 4);
}

}  // namespace

namespace {

inline __m128i lanes(const DirectStrokes::Premultiplied& c) {
  const auto v = [](std::uint32_t x) { return static_cast<short>(x); };
  return _mm_set_epi16(v(c.a), v(c.r), v(c.g), v(c.b), v(c.a), v(c.r), v(c.g), v(c.b));
}

}  // namespace

namespace {

// One premultiplied pixel as its four channels.
inline DirectStrokes::Premultiplied channels(std::uint32_t p) {
  return {p >> 16 & 255, p >> 8 & 255, p & 255, p >> 24};
}

}  // namespace

template <class Source>
void DirectStrokes::composite(const Source& source, const Premultiplied* halo, const Premultiplied* solid) {
  const __m128i halo_lanes = halo ? lanes(*halo) : __m128i{}, solid_lanes = solid ? lanes(*solid) : __m128i{};
  const SolidCompositor solid_over = composite_solid_for();
  const FadedCompositor faded_over = composite_faded_for();
  for (std::size_t k = 0; k < stretches_.size(); ++k) {
    const Stretch& r = stretches_[k];
    // The frame's pixels a few stretches on are fetched while these are
    // composited: each stretch lies in a row of its own part of the frame,
    // which the window system has often just read.
    if (k + PREFETCH_AHEAD < stretches_.size()) {
      const Stretch& later = stretches_[k + PREFETCH_AHEAD];
      fetch_for_writing(data_ + static_cast<std::ptrdiff_t>(later.y) * stride_ + 4 * later.x0,
                        4 * static_cast<std::size_t>(later.x1 - later.x0 + 1));
    }
    const int row = r.y;
    if (drawn_) drawn_->mark(row, r.x0, r.x1);
    unsigned char* const line = data_ + static_cast<std::ptrdiff_t>(row) * stride_ + 4 * r.x0;
    // This stretch's shares, pixel r.x0 + i at cover[i] and glow[i].
    std::uint8_t* const cover = coverage_.data() + r.at;
    std::uint8_t* const glow = halo ? halo_.data() + r.at : nullptr;
    const int n = r.x1 - r.x0 + 1;
    // Shading past the end of a row may have left shares in the spare bytes;
    // cleared, they leave the pixels after the stretch as they are, so the
    // last few pixels go four at a time too where the row has room.
    std::memset(cover + n, 0, 3);
    if (halo) std::memset(glow + n, 0, 3);
    const int fours = std::min((n + 3) & ~3, width_ - r.x0);
    int i = 0;
    // Four pixels at a time while a whole four lies in reach; pieces of one
    // stroke can lie far apart in a row, and empty fours are skipped.
    if constexpr (requires { source.fade; })
      i = faded_over(line, cover, i, fours, r.x0, row, source.fade, opaque_);
    if (solid) i = solid_over(line, cover, glow, i, fours, halo_lanes, solid_lanes, opaque_);
    for (; i < n; ++i) {
      if (halo && glow[i]) {
        over(line + 4 * i, *halo, glow[i], opaque_);
        glow[i] = 0;
      }
      if (const std::uint32_t m = cover[i]) {
        over(line + 4 * i, source(r.x0 + i, row), m, opaque_);
        cover[i] = 0;
      }
    }
  }
}

bool DirectStrokes::stroke(std::span<const Points> paths, bool close, double width, Color color, double alpha,
                           double halo_width, double halo_alpha) {
  take_pen(std::max(width, halo_width) / 2);
  const double pen = std::max(width, halo_width) / 2 * (round_ ? scale_ : stretch_);
  if (std::isnan(pen)) return true;  // a width that is not a number strokes nothing
  if (!(pen <= WIDEST)) return false;
  capsules_.clear();
  std::uint32_t index = 0;
  for (const Points& path : paths) {
    ++index;
    if (path.size() < 2) continue;  // a lone point strokes nothing
    // Each point goes into device space once; a path with one out of range
    // draws nothing.
    const std::size_t first = capsules_.size();
    const Vec2 start = to_device(path[0]);
    Vec2 from = start;
    bool usable = in_range(start);
    for (std::size_t i = 1; usable && i < path.size(); ++i) {
      const Vec2 to = to_device(path[i]);
      usable = in_range(to);
      add_segment(from, to, round_ ? scale_ : across(path[i - 1], path[i]), index);
      from = to;
    }
    if (!usable) {
      capsules_.resize(first);
      continue;
    }
    if (close) add_segment(from, start, round_ ? scale_ : across(path.back(), path[0]), index);
  }
  if (!cover(width / 2, halo_width / 2)) return true;
  cairo_surface_flush(target_);
  const Premultiplied s = premultiply(color, alpha), glow = premultiply(color, halo_alpha);
  composite([&](int, int) { return s; }, halo_width > 0 ? &glow : nullptr, &s);
  cairo_surface_mark_dirty(target_);
  return true;
}

bool DirectStrokes::stroke_faded(std::span<const Vec2> device_points, double width, Color color, Vec2 p,
                                 Vec2 q, std::span<const Stop> stops) {
  take_pen(width / 2);
  if (!round_ || stops.empty()) return false;
  const double pen = width / 2 * scale_;
  if (std::isnan(pen)) return true;  // a width that is not a number strokes nothing
  if (!(pen <= WIDEST)) return false;
  // Nothing is drawn for a line or gradient with a point out of range, nor for
  // a gradient too long to measure.
  const Vec2 dp = to_device(p), dq = to_device(q);
  if (!in_range(dp) || !in_range(dq) ||
      !std::all_of(device_points.begin(), device_points.end(), [](const Vec2& v) { return in_range(v); }))
    return true;
  const double dx = dq.x - dp.x, dy = dq.y - dp.y, length2 = dx * dx + dy * dy;
  if (!std::isfinite(length2)) return true;
  if (length2 < 1e-9) return false;
  capsules_.clear();
  for (std::size_t i = 1; i < device_points.size(); ++i)
    add_segment(device_points[i - 1], device_points[i], scale_, 0);
  if (!cover(width / 2, 0)) return true;
  cairo_surface_flush(target_);
  // Opacity by pixel centre along the gradient, as pixman samples it.
  const double ux = dx / length2, uy = dy / length2;
  if (Fade fade{}; take(fade.ramp, stops)) {
    fade.r = static_cast<float>(color.r);
    fade.g = static_cast<float>(color.g);
    fade.b = static_cast<float>(color.b);
    fade.step = static_cast<float>(ux);
    fade.ux = fade.step;
    fade.uy = uy;
    fade.dx = dp.x;
    fade.dy = dp.y;
    // The last few pixels of a stretch one at a time, as the first of four.
    struct Faded {
      const Fade& fade;
      Premultiplied operator()(int x, int y) const {
        return channels(static_cast<std::uint32_t>(_mm_cvtsi128_si32(
            premultiplied_four(fade.r, fade.g, fade.b, at(fade.ramp, places(fade, x, y))))));
      }
    };
    composite(Faded{fade}, nullptr, nullptr);
    cairo_surface_mark_dirty(target_);
    return true;
  }
  auto opacity = [&](double t) {
    if (t <= stops.front().at) return stops.front().alpha;
    for (std::size_t i = 1; i < stops.size(); ++i)
      if (t <= stops[i].at) {
        const Stop &a = stops[i - 1], &b = stops[i];
        return b.at > a.at ? a.alpha + (b.alpha - a.alpha) * (t - a.at) / (b.at - a.at) : b.alpha;
      }
    return stops.back().alpha;
  };
  composite([&](int x,
                int y) { return premultiply(color, opacity((x + 0.5 - dp.x) * ux + (y + 0.5 - dp.y) * uy)); },
            nullptr, nullptr);
  cairo_surface_mark_dirty(target_);
  return true;
}

bool DirectStrokes::glow(Vec2 centre, double radius, Color color, std::span<const Stop> stops) {
  if (!std::isfinite(radius) || radius <= 0) return true;
  take_pen(radius);
  Ramp ramp;
  if (!round_ || stops.empty() || !take(ramp, stops)) return false;
  const Vec2 c = to_device(centre);
  const double r = radius * scale_;
  if (!in_range(c) || !std::isfinite(r)) return true;
  if (!(r <= WIDEST)) return false;
  // Rows and columns whose centres lie within half a pixel of the disc.
  const int y0 = std::max(top_, pixels(std::floor(c.y - r - 0.5)));
  const int y1 = std::min(bottom_ - 1, pixels(std::floor(c.y + r + 0.5)));
  if (y0 > y1 || c.x + r + 0.5 < 0 || c.x - r - 0.5 > width_) return true;
  cairo_surface_flush(target_);
  // The premultiplied colour at GLOW_STEPS + 1 places from the centre out,
  // each for the pixels whose centres lie nearest it: the opacity moves by
  // far less than a level between neighbours.
  std::array<std::uint32_t, GLOW_STEPS + 2> colours;
  {
    alignas(16) float places[GLOW_STEPS + 4];
    for (int i = 0; i < GLOW_STEPS + 4; ++i) places[i] = static_cast<float>(i) / GLOW_STEPS;
    const float cr = static_cast<float>(color.r), cg = static_cast<float>(color.g),
                cb = static_cast<float>(color.b);
    alignas(16) std::uint32_t four_colours[4];
    for (int i = 0; i < GLOW_STEPS + 2; i += 4) {
      _mm_store_si128(reinterpret_cast<__m128i*>(four_colours),
                      premultiplied_four(cr, cg, cb, at(ramp, _mm_load_ps(places + i))));
      for (int k = 0; k < 4 && i + k < GLOW_STEPS + 2; ++k) colours[i + k] = four_colours[k];
    }
  }
  // Single precision from here on, measured from the disc's centre.
  const float fr = static_cast<float>(r), steps_per_pixel = static_cast<float>(GLOW_STEPS / r);
  const GlowCompositor composite = composite_glow_for();
  for (int y = y0; y <= y1; ++y) {
    const double dy = y + 0.5 - c.y;
    const double half = std::sqrt(std::max(0.0, (r + 0.5) * (r + 0.5) - dy * dy));
    const int x0 = std::max(0, pixels(std::floor(c.x - half)));
    const int x1 = std::min(width_ - 1, pixels(std::floor(c.x + half)));
    if (drawn_) drawn_->mark(y, x0, x1);
    unsigned char* const line = data_ + static_cast<std::ptrdiff_t>(y) * stride_;
    const float dx0 = static_cast<float>(x0 + 0.5 - c.x), fdy = static_cast<float>(dy);
    // Whole fours, then the last few of the row one at a time.
    for (int x =
             composite(line, x0, x1, dx0, fdy, fr, steps_per_pixel, colours.data(), GLOW_STEPS + 1, opaque_);
         x <= x1; ++x) {
      const float dx = dx0 + static_cast<float>(x - x0);
      const float d = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(dx * dx + fdy * fdy)));
      const int at =
          static_cast<int>(std::min(d * steps_per_pixel + 0.5f, static_cast<float>(GLOW_STEPS + 1)));
      const std::uint32_t m = bytes(_mm_set_ss(std::min(fr - d + 0.5f, 1.f))) & 255, s = colours[at];
      if (m && s) over(line + 4 * x, channels(s), m, opaque_);
    }
  }
  cairo_surface_mark_dirty(target_);
  return true;
}

namespace {

// Adds the signed area that the edge from p to q sweeps in each pixel of a
// window `width` + 2 wide and `height` tall (window coordinates); summed along a
// row from the left, the areas give each pixel's share inside the polygons.
// The edge must lie wholly left of the window, inside it, or right of it.
void sweep_piece(Vec2 p, Vec2 q, int width, int height, float* area) {
  if (p.y == q.y) return;
  const float direction = p.y < q.y ? 1.f : -1.f;
  if (p.y > q.y) std::swap(p, q);
  // Left of the window an edge still covers what lies to its right, as if it
  // ran down the window's left side; right of it, it covers nothing drawn.
  auto column = [&](double x) { return std::clamp(x, 0.0, double(width) + 0.5); };
  const double slope = (q.x - p.x) / (q.y - p.y);
  // An edge too flat for its slope to be finite rises less than any share can show.
  if (!std::isfinite(slope)) return;
  const double top = std::max(p.y, 0.0), bottom = std::min(q.y, double(height));
  if (top >= bottom) return;
  double x = p.x + (top - p.y) * slope;
  for (int y = static_cast<int>(top); y < bottom; ++y) {
    const double y0 = std::max(double(y), top), y1 = std::min(double(y) + 1, bottom);
    const double next = x + slope * (y1 - y0);
    const float d = static_cast<float>(y1 - y0) * direction;
    float* row = area + static_cast<std::size_t>(y) * (width + 2);
    const double a = column(std::min(x, next)), b = column(std::max(x, next));
    const int ia = static_cast<int>(a), ib = static_cast<int>(std::ceil(b));
    if (ib <= ia + 1) {
      // Within one pixel: split by where the edge crosses it on average.
      const float mid = static_cast<float>((a + b) / 2 - ia);
      row[ia] += d * (1 - mid);
      row[ia + 1] += d * mid;
    } else {
      // Across several: the area to the right of the edge grows by a triangle,
      // then a band per pixel, then another triangle.
      const float inv = static_cast<float>(1 / (b - a));
      const float fa = static_cast<float>(a - ia), fb = static_cast<float>(b - ib + 1);
      const float first = 0.5f * inv * (1 - fa) * (1 - fa), last = 0.5f * inv * fb * fb;
      row[ia] += d * first;
      if (ib == ia + 2) {
        row[ia + 1] += d * (1 - first - last);
      } else {
        const float second = inv * (1.5f - fa);
        row[ia + 1] += d * (second - first);
        for (int i = ia + 2; i < ib - 1; ++i) row[i] += d * inv;
        const float before_last = second + static_cast<float>(ib - ia - 3) * inv;
        row[ib - 1] += d * (1 - before_last - last);
      }
      row[ib] += d * last;
    }
    x = next;
  }
}

// The same for any edge: cut where it crosses the window's sides.
void sweep_near_edge(Vec2 p, Vec2 q, int width, int height, float* area) {
  double cuts[2];
  int n = 0;
  for (const double side : {0.0, double(width)}) {
    if ((p.x - side) * (q.x - side) < 0) cuts[n++] = (side - p.x) / (q.x - p.x);
  }
  if (n == 2 && cuts[0] > cuts[1]) std::swap(cuts[0], cuts[1]);
  Vec2 from = p;
  for (int i = 0; i < n; ++i) {
    const Vec2 to{p.x + (q.x - p.x) * cuts[i], p.y + (q.y - p.y) * cuts[i]};
    sweep_piece(from, to, width, height, area);
    from = to;
  }
  sweep_piece(from, q, width, height, area);
}

// The same for an edge in range, which may reach far outside the window. Such
// an edge is first cut to the window's rows, as above and below them it covers
// nothing; then a part wholly left of the window is moved to just beside it,
// where it covers the same, and a part wholly right of it likewise, where it
// still covers nothing drawn.
void sweep_edge(Vec2 p, Vec2 q, int width, int height, float* area) {
  auto far = [&](Vec2 v) { return v.x < -FAR || v.x > width + FAR || v.y < -FAR || v.y > height + FAR; };
  if (!far(p) && !far(q)) return sweep_near_edge(p, q, width, height, area);
  constexpr double wide = FARTHEST * 4;  // no edge in range reaches it
  if (!clip(p, q, -wide, 0, wide, height)) return;
  const double left = -1, right = width + 1.0;
  auto beside = [&](Vec2 v) { return Vec2{std::clamp(v.x, left, right), v.y}; };
  Vec2 from = p;
  for (const double side : p.x < q.x ? std::array{left, right} : std::array{right, left}) {
    if ((from.x - side) * (q.x - side) < 0) {
      const Vec2 to = crossing(from, q, 0, side);
      sweep_near_edge(beside(from), beside(to), width, height, area);
      from = to;
    }
  }
  sweep_near_edge(beside(from), beside(q), width, height, area);
}

}  // namespace

bool DirectStrokes::fill(std::span<const Points> polygons, Color color, double alpha) {
  const Premultiplied s = premultiply(color, alpha);
  const __m128i colour = lanes(s);
  const SolidCompositor solid_over = composite_solid_for();
  return fill_with(polygons, LARGEST_FILL, [&](unsigned char* line, std::uint8_t* masks, int w, int, int) {
    for (int x = solid_over(line, masks, nullptr, 0, w, __m128i{}, colour, opaque_); x < w; ++x)
      if (masks[x]) over(line + 4 * x, s, masks[x], opaque_);
  });
}

bool DirectStrokes::fill_faded(std::span<const Points> polygons, Color color, Vec2 p, Vec2 q,
                               std::span<const Stop> stops) {
  Fade fade{};
  if (stops.empty() || !take(fade.ramp, stops)) return false;
  const double dx = q.x - p.x, dy = q.y - p.y, length2 = dx * dx + dy * dy;
  // Nothing is drawn under a gradient with an end out of range or too long to measure.
  if (!in_range(to_device(p)) || !in_range(to_device(q)) || !std::isfinite(length2)) return true;
  if (length2 < 1e-9) return false;
  // The place along the gradient is an affine function of the device pixel:
  // t = gx X + gy Y + g0, through the inverse of the transform.
  const double det = m_.xx * m_.yy - m_.xy * m_.yx;
  const double ux = dx / length2, uy = dy / length2;
  const double gx = (m_.yy * ux - m_.yx * uy) / det, gy = (m_.xx * uy - m_.xy * ux) / det;
  const double g0 = -gx * m_.x0 - gy * m_.y0 - (ux * p.x + uy * p.y);
  if (!std::isfinite(gx) || !std::isfinite(gy) || !std::isfinite(g0)) return false;
  fade.r = static_cast<float>(color.r);
  fade.g = static_cast<float>(color.g);
  fade.b = static_cast<float>(color.b);
  fade.step = static_cast<float>(gx);
  fade.ux = gx;
  fade.uy = gy;
  fade.t0 = g0;
  const FadedCompositor faded_over = composite_faded_for();
  return fill_with(
      polygons, LARGEST_FADED_FILL, [&](unsigned char* line, std::uint8_t* masks, int w, int x, int y) {
        for (int i = faded_over(line, masks, 0, w, x, y, fade, opaque_); i < w; ++i) {
          if (!masks[i]) continue;
          const std::uint32_t c = static_cast<std::uint32_t>(_mm_cvtsi128_si32(
              premultiplied_four(fade.r, fade.g, fade.b, at(fade.ramp, places(fade, x + i, y)))));
          if (c) over(line + 4 * i, channels(c), masks[i], opaque_);
        }
      });
}

template <class Paint>
bool DirectStrokes::fill_with(std::span<const Points> polygons, std::size_t largest, const Paint& paint) {
  // A polygon with a point out of range draws nothing.
  auto usable = [&](const Points& polygon) {
    return std::all_of(polygon.begin(), polygon.end(), [&](const Vec2& p) { return in_range(to_device(p)); });
  };
  Bounds box;
  for (const Points& polygon : polygons)
    if (usable(polygon))
      for (const Vec2& p : polygon) {
        const Vec2 d = to_device(p);
        box.add(d.x, d.y);
      }
  const int x0 = std::max(0, pixels(std::floor(box.x0)));
  const int y0 = std::max(top_, pixels(std::floor(box.y0)));
  const int x1 = std::min(width_ - 1, pixels(std::floor(box.x1)));
  const int y1 = std::min(bottom_ - 1, pixels(std::floor(box.y1)));
  if (x0 > x1 || y0 > y1) return true;  // wholly outside: nothing to draw
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  if (static_cast<std::size_t>(w) * h > largest) return false;
  // Closed, as a fill always is; in the box's coordinates.
  edges_.clear();
  for (const Points& polygon : polygons) {
    if (!usable(polygon)) continue;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const Vec2 p = to_device(polygon[i]), q = to_device(polygon[(i + 1) % polygon.size()]);
      if (p.y != q.y) edges_.push_back({{p.x - x0, p.y - y0}, {q.x - x0, q.y - y0}});
    }
  }
  // The box is gathered a strip of rows at a time, in a window small enough
  // to stay in the cache; each row is cleared as it is read, so the window is
  // all zero again for the next strip and the next fill.
  const std::size_t row_size = static_cast<std::size_t>(w) + 2;
  const int strip = static_cast<int>(std::clamp<std::size_t>(FILL_WINDOW / row_size, 1, h));
  // The window is taken whole at once, so that it is not grown fill by fill.
  if (area_.size() < std::max(FILL_WINDOW, row_size * strip))
    area_.assign(std::max(FILL_WINDOW, row_size * strip), 0.f);
  if (row_masks_.size() < row_size) row_masks_.resize(row_size);
  float* const area = area_.data();
  cairo_surface_flush(target_);
  for (int top = 0; top < h; top += strip) {
    const int rows = std::min(strip, h - top);
    for (const auto& [p, q] : edges_) {
      if (std::max(p.y, q.y) <= top || std::min(p.y, q.y) >= top + rows) continue;
      sweep_edge({p.x, p.y - top}, {q.x, q.y - top}, w, rows, area);
    }
    for (int y = 0; y < rows; ++y) {
      float* const row = area + y * row_size;
      unsigned char* const line = data_ + static_cast<std::ptrdiff_t>(y0 + top + y) * stride_ + 4 * x0;
      // The running sum of the row's areas, four pixels at a time, as masks.
      std::uint8_t* const masks = row_masks_.data();
      Four sum = _mm_setzero_ps();
      int x = 0;
      for (; x + 3 < w; x += 4) {
        Four v = _mm_loadu_ps(row + x);
        _mm_storeu_ps(row + x, _mm_setzero_ps());
        v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
        v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
        v = _mm_add_ps(v, sum);
        sum = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
        const std::uint32_t four_masks = bytes(_mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))));
        std::memcpy(masks + x, &four_masks, 4);
      }
      float total = _mm_cvtss_f32(sum);
      for (; x < w; ++x) {
        total += row[x];
        row[x] = 0;
        masks[x] = static_cast<std::uint8_t>(std::min(std::fabs(total), 1.f) * 255 + 0.5f);
      }
      if (drawn_) drawn_->mark(y0 + top + y, x0, x1);
      paint(line, masks, w, x0, y0 + top + y);
      // An edge's area may spill into the two columns past the box.
      row[w] = row[w + 1] = 0;
    }
  }
  cairo_surface_mark_dirty(target_);
  return true;
}

}  // namespace lumarch
