#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"
#include "battle/layout.hpp"
#include "raster/band_pool.hpp"
#include "raster/direct_strokes.hpp"
#include "raster/frame_buffer.hpp"
#include "raster/view_box.hpp"

namespace lumarch {

namespace {

// A remainder that is never negative.
double wrap(double v, double m) {
  double r = std::fmod(v, m);
  return r < 0 ? r + m : r;
}

}  // namespace

void Arena::set_color(cairo_t* ctx, Color c, double alpha) const {
  const Color l = lit(c);
  cairo_set_source_rgba(ctx, l.r, l.g, l.b, clamp(alpha, 0, 1));
}

double star_brightness(double depth) {
  return 0.08 + 0.1 * round_half_even(depth * 4) / 4;
}

std::vector<std::size_t> thinned_samples(std::size_t count) {
  std::vector<std::size_t> keep;
  if (count <= 20) {
    for (std::size_t i = 0; i < count; ++i) keep.push_back(i);
    return keep;
  }
  for (std::size_t i = 0; i < count; i += 3) keep.push_back(i);
  if ((count - 1) % 3 != 0) keep.push_back(count - 1);
  return keep;
}

// ---------------------------------------------------------------- primitives

namespace {

// Appends the quadratic from a (already in `out`) through control c to e, as
// line segments that stray from the curve by well under a tenth of a pixel.
void flatten_quadratic(Vec2 a, Vec2 c, Vec2 e, std::vector<Vec2>& out) {
  // The curve's distance from its chord is at most a quarter of |a - 2c + e|.
  const double bend = pmath::hypot(a.x - 2 * c.x + e.x, a.y - 2 * c.y + e.y) / 4;
  const int pieces = std::clamp(static_cast<int>(std::ceil(std::sqrt(bend / 0.05))), 1, 64);
  for (int i = 1; i < pieces; ++i) {
    const double t = double(i) / pieces, u = 1 - t;
    out.push_back({u * u * a.x + 2 * u * t * c.x + t * t * e.x, u * u * a.y + 2 * u * t * c.y + t * t * e.y});
  }
  out.push_back(e);
}

}  // namespace

void Arena::path(cairo_t* ctx, std::span<const Vec2> points, bool close) const {
  if (points.empty()) return;
  cairo_move_to(ctx, points[0].x, points[0].y);
  for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(ctx, points[i].x, points[i].y);
  if (close) cairo_close_path(ctx);
}

void Arena::wire(cairo_t* ctx, std::span<const Points> paths, Color color, double alpha, double width,
                 bool glow, bool close) const {
  if (paths.empty() || alpha <= 0.001) return;
  // A call wholly outside the view paints nothing. Paths are not culled one by
  // one: a path far away in the same rows still steers cairo's scan converter.
  const ViewBox view = ViewBox::of(ctx);
  Bounds all;
  for (const Points& p : paths) all.add(p);
  if (!all.meets(view, (glow ? width * 2.7 : width) / 2 + view.pixel)) return;
  if (DirectStrokes* direct = DirectStrokes::for_context(ctx);
      direct && direct->stroke(paths, close, width, lit(color), alpha, glow ? width * 2.7 : 0, alpha * 0.075))
    return;
  for (const Points& p : paths) path(ctx, p, close);
  // The glow is one wide faint pass under the line; each pass is a single stroke of the same path.
  if (glow) {
    set_color(ctx, color, alpha * 0.075);
    cairo_set_line_width(ctx, width * 2.7);
    stroke_preserve_marked(ctx);
  }
  set_color(ctx, color, alpha);
  cairo_set_line_width(ctx, width);
  stroke_marked(ctx);
}

void Arena::fill(cairo_t* ctx, std::span<const Points> polygons, Color color, double alpha) const {
  if (DirectStrokes* direct = DirectStrokes::for_context(ctx);
      direct && direct->fill(polygons, lit(color), alpha))
    return;
  set_color(ctx, color, alpha);
  for (const Points& p : polygons) path(ctx, p, true);
  fill_marked(ctx);
}

namespace {

// A gradient of one colour, its opacity running through the stops.
cairo_pattern_t* with_stops(cairo_pattern_t* gradient, Color color, std::span<const GradientStop> stops) {
  for (const GradientStop& s : stops)
    cairo_pattern_add_color_stop_rgba(gradient, s.at, color.r, color.g, color.b, s.alpha);
  return gradient;
}

}  // namespace

void Arena::fill_faded(cairo_t* ctx, std::span<const Points> polygons, Color color, Vec2 p, Vec2 q,
                       std::span<const GradientStop> stops) const {
  if (DirectStrokes* direct = DirectStrokes::for_context(ctx);
      direct && direct->fill_faded(polygons, lit(color), p, q, stops))
    return;
  cairo_pattern_t* g = with_stops(cairo_pattern_create_linear(p.x, p.y, q.x, q.y), lit(color), stops);
  cairo_save(ctx);
  for (const Points& polygon : polygons) path(ctx, polygon, true);
  cairo_clip(ctx);
  cairo_set_source(ctx, g);
  paint_marked(ctx);
  cairo_restore(ctx);
  cairo_pattern_destroy(g);
}

void Arena::faded(cairo_t* ctx, std::span<const Vec2> points, double width, Color color, Vec2 p, Vec2 q,
                  std::span<const GradientStop> stops) const {
  if (DirectStrokes* direct = DirectStrokes::for_context(ctx)) {
    std::vector<Vec2> device;
    for (const Vec2& v : points) device.push_back(direct->to_device(v));
    if (direct->stroke_faded(device, width, lit(color), p, q, stops)) return;
  }
  cairo_pattern_t* g = with_stops(cairo_pattern_create_linear(p.x, p.y, q.x, q.y), lit(color), stops);
  cairo_set_source(ctx, g);
  cairo_set_line_width(ctx, width);
  path(ctx, points);
  stroke_marked(ctx);
  cairo_pattern_destroy(g);
}

void Arena::glow(cairo_t* ctx, Vec2 centre, double radius, Color color,
                 std::span<const GradientStop> stops) const {
  if (DirectStrokes* direct = DirectStrokes::for_context(ctx);
      direct && direct->glow(centre, radius, lit(color), stops))
    return;
  cairo_pattern_t* g = with_stops(
      cairo_pattern_create_radial(centre.x, centre.y, 0, centre.x, centre.y, radius), lit(color), stops);
  cairo_set_source(ctx, g);
  cairo_arc(ctx, centre.x, centre.y, radius, 0, TAU);
  fill_marked(ctx);
  cairo_pattern_destroy(g);
}

void Arena::draw_trail(cairo_t* ctx, std::span<const BoltTrailSample> history, Color color, double t,
                       double fade, double lifetime, double opacity, double width) const {
  if (history.size() < 2) return;
  color = lit(color);
  std::vector<BoltTrailSample> h;
  for (std::size_t i : thinned_samples(history.size())) h.push_back(history[i]);
  const std::size_t n = h.size();
  const std::size_t stride = std::max<std::size_t>(2, (n - 1) / 4);
  const ViewBox view = ViewBox::of(ctx);
  DirectStrokes* direct = DirectStrokes::for_context(ctx);
  std::vector<Vec2> flat;
  for (std::size_t start = 0; start < n - 1; start += stride) {
    const std::size_t end = std::min(start + stride, n - 1);
    const BoltTrailSample& p = h[start];
    const BoltTrailSample& q = h[end];
    const double old_f = clamp(1 - (t - p.time) / lifetime, 0, 1);
    const double new_f = clamp(1 - (t - q.time) / lifetime, 0, 1);
    // The curve stays inside the hull of its samples, so a chunk out of view paints nothing.
    Bounds chunk;
    for (std::size_t i = start; i <= end; ++i) chunk.add(h[i].x, h[i].y);
    if (!chunk.meets(view, (0.4 + 0.8 * new_f) * width / 2 + view.pixel)) continue;
    // Brightness follows the samples' age along the wake.
    const double alpha_p = opacity * pmath::pow(old_f, 2.2) * fade;
    const double alpha_q = opacity * pmath::pow(new_f, 2.2) * fade;
    const double line = (0.4 + 0.8 * new_f) * width;
    if (direct) {
      flat.clear();
      Vec2 c = direct->to_device({p.x, p.y});
      flat.push_back(c);
      for (std::size_t i = start + 1; i < end; ++i) {
        const Vec2 s = direct->to_device({h[i].x, h[i].y});
        const Vec2 next = direct->to_device({h[i + 1].x, h[i + 1].y});
        const Vec2 e{(s.x + next.x) / 2, (s.y + next.y) / 2};
        flatten_quadratic(c, s, e, flat);
        c = e;
      }
      flat.push_back(direct->to_device({q.x, q.y}));
      const DirectStrokes::Stop stops[] = {{0, alpha_p}, {1, alpha_q}};
      if (direct->stroke_faded(flat, line, color, {p.x, p.y}, {q.x, q.y}, stops)) continue;
    }
    cairo_pattern_t* g = cairo_pattern_create_linear(p.x, p.y, q.x, q.y);
    cairo_pattern_add_color_stop_rgba(g, 0, color.r, color.g, color.b, alpha_p);
    cairo_pattern_add_color_stop_rgba(g, 1, color.r, color.g, color.b, alpha_q);
    cairo_set_source(ctx, g);
    cairo_set_line_width(ctx, line);
    cairo_move_to(ctx, p.x, p.y);
    double cx = p.x, cy = p.y;
    for (std::size_t i = start + 1; i < end; ++i) {
      const BoltTrailSample& s = h[i];
      const double ex = (s.x + h[i + 1].x) / 2, ey = (s.y + h[i + 1].y) / 2;
      // A quadratic through s, written as a cubic.
      cairo_curve_to(ctx, cx + 2.0 / 3 * (s.x - cx), cy + 2.0 / 3 * (s.y - cy), ex + 2.0 / 3 * (s.x - ex),
                     ey + 2.0 / 3 * (s.y - ey), ex, ey);
      cx = ex;
      cy = ey;
    }
    cairo_line_to(ctx, q.x, q.y);
    stroke_marked(ctx);
    cairo_pattern_destroy(g);
  }
}

// ---------------------------------------------------------------- backdrop

void Arena::background(cairo_t* ctx, double t) const {
  // Stars drift slowly and wrap with an apron; dashes are grouped by colour and brightness.
  struct Group {
    Color color;
    double brightness;
    std::vector<Points> dashes;
  };
  std::vector<Group> groups;
  for (const Star& s : stars) {
    const double x = wrap(s.x - t * (1 + s.depth) * 2 + 20, w + 40) - 20;
    const double y = wrap(s.y + t * s.depth * 0.65 + 20, h + 40) - 20;
    const double brightness = star_brightness(s.depth);
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const Group& e) { return e.color == s.color && e.brightness == brightness; });
    if (g == groups.end()) {
      groups.push_back({s.color, brightness, {}});
      g = groups.end() - 1;
    }
    g->dashes.push_back({{x - 1.2, y}, {x + 1.2, y}});
  }
  for (const Group& g : groups) wire(ctx, g.dashes, g.color, g.brightness, 0.55);

  for (const Rock& r : rocks) {
    const double x = wrap(r.x - 2.5 * t + 2 * r.radius, w + 4 * r.radius) - 2 * r.radius;
    const double y = r.y + 20 * pmath::sin(0.031 * t + r.phase);
    const double rotation = r.phase + 0.025 * t;
    Points outer, inner;
    for (int i = 0; i < 7; ++i) {
      const double ang = rotation + i * TAU / 7;
      const Vec2 p{x + pmath::cos(ang) * r.radius * r.factors[i],
                   y + pmath::sin(ang) * r.radius * r.factors[i] * 0.72};
      outer.push_back(p);
      inner.push_back({x + (p.x - x) * 0.44, y + (p.y - y) * 0.44});
    }
    std::vector<Points> paths{outer, inner};
    for (int i : {0, 2, 4, 6}) paths.push_back({outer[i], inner[i]});
    wire(ctx, paths, r.color, 0.12, 0.65, false, true);
  }
}

// ---------------------------------------------------------------- trails and bolts

namespace {

// The history of engine `k` from trail samples younger than 1.5 s at time t.
std::vector<BoltTrailSample> engine_history(const auto& samples, int k, double t) {
  std::vector<BoltTrailSample> out;
  for (const ShipTrailSample& s : samples) {
    const double age = t - s.time;
    if (age >= 0 && age < 1.5 && k < s.ports) out.push_back({s.x(k), s.y(k), s.time});
  }
  return out;
}

}  // namespace

void Arena::draw_engine_trails(cairo_t* ctx, double a, double t) const {
  for (const auto& s : ships) {
    if (!s->alive) continue;
    const Pose p = position(*s, a);
    const Points tips = engine_tips(*s, p.x, p.y, p.angle, t);
    for (int k = 0; k < static_cast<int>(tips.size()); ++k) {
      auto history = engine_history(s->trail, k, t);
      history.push_back({tips[k].x, tips[k].y, t});
      draw_trail(ctx, history, s->color, t);
    }
  }
}

void Arena::draw_fading_trails(cairo_t* ctx, double t) const {
  for (const FadingTrail& f : fading_trails) {
    if (f.trail.empty()) continue;
    const double fade = ease(1 - (t - f.born) / FADING_TRAIL_SECONDS);
    for (int k = 0; k < f.trail.front().ports; ++k)
      draw_trail(ctx, engine_history(f.trail, k, t), f.color, t, fade);
  }
}

void Arena::draw_bolts(cairo_t* ctx, double a, double t) const {
  // Dashes, fan diamonds and arrowheads are batched per colour and stroked last.
  std::array<std::vector<Points>, 4> groups;
  auto add = [&](const Bolt& b, Points shape) {
    const int i = color_index(b.color);
    if (i >= 0) {
      groups[i].push_back(std::move(shape));
    } else {
      const Points one[] = {std::move(shape)};
      wire(ctx, one, b.color, 0.88, 1.4, true);
    }
  };
  for (const Bolt& b : bolts) {
    const Vec2 p{lerp(b.px, b.x, a), lerp(b.py, b.y, a)};
    const Vec2 u = unit(b.vx, b.vy);
    const Vec2 n{-u.y, u.x};
    auto at = [&](double along, double across) {
      return Vec2{p.x + along * u.x + across * n.x, p.y + along * u.y + across * n.y};
    };
    switch (b.kind) {
      case BoltKind::Rift: {
        const Points diamond[] = {{at(15, 0), at(-10, 6), at(-24, 0), at(-10, -6)}};
        wire(ctx, diamond, COLORS[0], 0.8, 1.15, true, true);
        const Points core[] = {{at(-15, 0), at(8, 0)}};
        wire(ctx, core, COLORS[2], 0.75, 1.6);
        break;
      }
      case BoltKind::Lance: {
        const Points lance[] = {{at(-46, 0), at(5, 0)}, {at(-28, 2.4), at(5, 0), at(-28, -2.4)}};
        wire(ctx, lance, COLORS[0], 0.9, 1.45, true);
        break;
      }
      case BoltKind::Fan: add(b, {at(-16, 0), at(-6, 2), at(2, 0), at(-6, -2), at(-16, 0)}); break;
      default: add(b, {at(-17, 0), p}); break;
    }
    if (b.guided) {
      if (b.trail.size() > 1) {
        std::vector<BoltTrailSample> wake;
        for (const BoltTrailSample& s : b.trail)
          if (t - s.time >= 0 && t - s.time < 0.6) wake.push_back(s);
        wake.push_back({p.x, p.y, t});
        draw_trail(ctx, wake, b.color, t, 1, 0.6, 0.3, 0.75);
      }
      add(b, {at(5, 0), at(-3, 3), at(-3, -3), at(5, 0)});
    }
  }
  for (std::size_t i = 0; i < groups.size(); ++i) wire(ctx, groups[i], COLORS[i], 0.88, 1.4, true);
}

// ---------------------------------------------------------------- frame

namespace {

// The whole frame, or the part of it inside the context's clip. `clear` is
// false only for a target known to be all zero, black already.
void render_band(const Arena& arena, cairo_t* ctx, int width, int height, bool clear) {
  // Opaque black first: the target may hold an older frame. A new frame
  // surface (RGB24, where black is four zero bytes) is zero throughout, so it
  // is drawn the same without, and its first writes are the drawing's own.
  if (clear) {
    cairo_save(ctx);
    cairo_set_operator(ctx, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(ctx, 0, 0, 0);
    cairo_paint(ctx);
    cairo_restore(ctx);
  }

  cairo_save(ctx);
  cairo_scale(ctx, width / arena.w, height / arena.h);
  cairo_set_antialias(ctx, CAIRO_ANTIALIAS_BEST);
  cairo_set_line_cap(ctx, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(ctx, CAIRO_LINE_JOIN_ROUND);

  // The render instant lies between the previous step (a = 0) and the last one (a = 1).
  const double a = clamp(arena.accumulator / STEP, 0, 1);
  const double rt = arena.time - STEP + a * STEP;
  const Camera cam = arena.drawn_camera(a);
  cairo_translate(ctx, arena.w / 2, arena.h / 2);
  cairo_scale(ctx, cam.zoom, cam.zoom);
  cairo_translate(ctx, -cam.x, -cam.y);

  arena.background(ctx, rt);
  arena.draw_asteroids(ctx, a, rt);
  if (arena.boss_active()) arena.draw_mothership(ctx, a, rt);
  arena.draw_engine_trails(ctx, a, rt);
  arena.draw_fading_trails(ctx, rt);
  for (const Crystal& c : arena.crystals) arena.draw_crystal(ctx, c, a, rt);
  arena.effects(ctx, rt);
  arena.draw_bolts(ctx, a, rt);
  for (const auto& s : arena.ships)
    if (s->alive) arena.draw_ship(ctx, *s, a, rt);
  if (const ShipPtr p = arena.player_ship()) arena.draw_player(ctx, *p, a, rt);

  cairo_restore(ctx);
}

// A frame is cut into bands by its height alone, however many threads draw
// them, so a picture is the same on every machine. The work of a frame is
// seldom even across its rows (a mothership, a dogfight), so it is cut into
// more bands than there are cores and the costliest bands are started first:
// the threads then finish close together. Each band repeats the set-up of the
// strokes that cross it, which at 1080 rows costs a few percent of a frame per
// band. A frame that short is drawn whole on the thread that asks for it: it
// takes a few milliseconds, and a second band on another thread saved less of
// a live session's processor time than the duplicated set-up and the waking
// of that thread cost (a laptop pays for the time, not for the wait).
constexpr int BAND_ROWS = 270;
constexpr int MAX_BANDS = 8;
constexpr int MIN_BAND_ROWS = 96;
std::atomic<int> whole_rows{1080};

int band_count(int height) {
  return height <= whole_rows ? 1 : std::clamp(height / BAND_ROWS, 2, MAX_BANDS);
}

// Bands are drawn straight into the target's pixels, so they need a plain image
// target seen through an untransformed, unclipped, ungrouped context.
bool can_draw_in_bands(cairo_t* ctx, int width, int height) {
  cairo_surface_t* target = cairo_get_target(ctx);
  if (cairo_status(ctx) != CAIRO_STATUS_SUCCESS || cairo_get_group_target(ctx) != target ||
      cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
    return false;
  const cairo_format_t format = cairo_image_surface_get_format(target);
  if (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) return false;
  if (cairo_image_surface_get_width(target) != width || cairo_image_surface_get_height(target) != height)
    return false;
  double ox = 0, oy = 0;
  cairo_surface_get_device_offset(target, &ox, &oy);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(target, &sx, &sy);
  cairo_matrix_t m;
  cairo_get_matrix(ctx, &m);
  double x0, y0, x1, y1;
  cairo_clip_extents(ctx, &x0, &y0, &x1, &y1);
  return ox == 0 && oy == 0 && sx == 1 && sy == 1 && m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 &&
         m.x0 == 0 && m.y0 == 0 && x0 == 0 && y0 == 0 && x1 == width && y1 == height &&
         cairo_get_operator(ctx) == CAIRO_OPERATOR_OVER && cairo_get_tolerance(ctx) == 0.1;
}

}  // namespace

void Arena::render(cairo_t* ctx, int width, int height, double brightness, DrawnRows* drawn) const {
  brightness_ = clamp(brightness, 0, 1);
  const bool clear = !take_untouched_frame(cairo_get_group_target(ctx));
  const int bands = band_count(height);
  if (!can_draw_in_bands(ctx, width, height)) {
    if (drawn) drawn->forget();  // nothing here marks what it draws
    render_band(*this, ctx, width, height, clear);
    return;
  }
  // Where the bands draw straight into the pixels, they are cleared the same
  // way: a plain store loop over each band's rows (or only over what the last
  // frame drew there), on the thread that draws it.
  cairo_surface_t* target = cairo_get_target(ctx);
  auto clear_rows = [&](cairo_surface_t* rows, int top, int bottom) {
    if (drawn) {
      drawn->clear_rows(rows, top, bottom);
    } else if (clear) {
      clear_frame_rows(rows, top, bottom);
    }
  };
  if (bands == 1 || height < bands * MIN_BAND_ROWS) {
    cairo_surface_flush(target);
    clear_rows(target, 0, height);
    cairo_surface_mark_dirty(target);
    const DirectStrokes::Scope direct(ctx, 0, height, drawn);
    render_band(*this, ctx, width, height, false);
    return;
  }
  // Each band gets its own surface over the same pixels and a clip to its rows:
  // the geometry is exactly that of the whole frame, the clip only cuts it.
  cairo_surface_flush(target);
  unsigned char* data = cairo_image_surface_get_data(target);
  const cairo_format_t format = cairo_image_surface_get_format(target);
  const int stride = cairo_image_surface_get_stride(target);
  // The costliest bands of the last frame first; ties, and a first frame, top down.
  if (band_seconds_.size() != static_cast<std::size_t>(bands)) band_seconds_.assign(bands, 0.0);
  std::vector<int> order(bands);
  for (int i = 0; i < bands; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return band_seconds_[a] > band_seconds_[b]; });
  BandPool::frames().run(bands, [&](int next) {
    const auto started = std::chrono::steady_clock::now();
    const int band = order[next];
    const int top = height * band / bands, bottom = height * (band + 1) / bands;
    cairo_surface_t* rows = cairo_image_surface_create_for_data(data, format, width, height, stride);
    clear_rows(rows, top, bottom);
    cairo_t* band_ctx = cairo_create(rows);
    cairo_rectangle(band_ctx, 0, top, width, bottom - top);
    cairo_clip(band_ctx);
    {
      const DirectStrokes::Scope direct(band_ctx, top, bottom, drawn);
      render_band(*this, band_ctx, width, height, false);
    }
    cairo_destroy(band_ctx);
    cairo_surface_finish(rows);
    cairo_surface_destroy(rows);
    band_seconds_[band] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  });
  cairo_surface_mark_dirty(target);
}

namespace {

// The battle that readies the frame threads: a second in, drawn this large,
// which keeps it to one band on the thread that draws it.
constexpr int WARM_STEPS = 120;
constexpr int WARM_WIDTH = 320, WARM_HEIGHT = 180;

}  // namespace

void set_whole_frame_rows(int rows) {
  whole_rows = rows;
}

int whole_frame_rows() {
  return whole_rows;
}

void warm_frame_threads(int width, int height) {
  static std::once_flag once;
  std::call_once(once, [=] {
    auto arena = std::make_unique<Arena>(16.0 / 9, 417);
    for (int i = 0; i < WARM_STEPS; ++i) arena->step(STEP);
    const int h = std::max(1, height), bands = band_count(h), rows = (h + bands - 1) / bands;
    BandPool::frames().on_each([&] {
      DirectStrokes::ready_scratch(width, rows);
      cairo_surface_t* surface = create_frame_surface(WARM_WIDTH, WARM_HEIGHT);
      cairo_t* ctx = cairo_create(surface);
      arena->render(ctx, WARM_WIDTH, WARM_HEIGHT);
      cairo_destroy(ctx);
      cairo_surface_destroy(surface);
    });
  });
}

}  // namespace lumarch
