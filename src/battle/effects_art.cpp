#include <cairo.h>

#include <cmath>
#include <numbers>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"
#include "raster/view_box.hpp"

namespace lumarch {

namespace {

constexpr double PI = std::numbers::pi;

// Distance covered by a velocity decaying at `rate` per second, per unit of starting speed.
double drift(double age, double rate) {
  return (1 - pmath::exp(-rate * age)) / rate;
}

Points ring_points(double x, double y, int n, double rx, double ry, double start = 0) {
  Points out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double a = start + i * TAU / n;
    out.push_back({x + pmath::cos(a) * rx, y + pmath::sin(a) * ry});
  }
  return out;
}

}  // namespace

void Arena::effects(cairo_t* ctx, double t) const {
  // Hull shards drifting apart and turning.
  for (const HullShard& s : hull_shards) {
    const double age = std::max(0.0, t - s.born);
    const double d = drift(age, 0.7);
    const double cx = s.x + s.vx * d, cy = s.y + s.vy * d;
    const double rot = s.spin * age, c = pmath::cos(rot), si = pmath::sin(rot);
    Points piece;
    for (const Vec2& p : s.points) piece.push_back({cx + p.x * c - p.y * si, cy + p.x * si + p.y * c});
    const Points one[] = {piece};
    wire(ctx, one, s.color, 0.72 * ease(1 - age / s.life), s.width);
  }

  // Hit sparks, streaks grouped by colour.
  std::array<std::vector<Points>, 4> streaks;
  for (const HitSpark& s : hit_sparks) {
    const double age = std::max(0.0, t - s.born);
    const double d = drift(age, 4);
    const Vec2 tip{s.x + s.vx * d, s.y + s.vy * d};
    const double f = 0.045 * ease(1 - age / HIT_SPARK_SECONDS);
    const int i = std::max(0, color_index(s.color));
    streaks[i].push_back({{tip.x - s.vx * f, tip.y - s.vy * f}, tip});
  }
  for (std::size_t i = 0; i < streaks.size(); ++i) wire(ctx, streaks[i], COLORS[i], 0.6, 0.85);

  // A fallen mothership: imploding octagons and two shock wings.
  for (const Collapse& c : collapses) {
    const double age = std::max(0.0, t - c.born);
    for (int lane = 0; lane < 3; ++lane) {
      const double phase = clamp((age - 0.1 * lane) / 0.9, 0, 1);
      if (phase >= 1) continue;
      const double r = (63 + 16 * lane) * (1 - ease(phase));
      const Points oct[] = {ring_points(c.x, c.y, 8, r, 0.7 * r, c.angle)};
      wire(ctx, oct, lane == 1 ? COLORS[2] : COLORS[0], 0.6 * (1 - phase), 1.2, true, true);
    }
    if (age > 0.35 && age < 2.4) {
      const double phase = (age - 0.35) / 2.05;
      const double r = 30 + 310 * ease(phase);
      std::vector<Points> wings;
      for (double s : {-1.0, 1.0}) {
        Points wing;
        for (int i = 0; i <= 12; ++i) {
          const double a = c.angle + s * PI / 2 + (i / 12.0 - 0.5) * 1.25;
          wing.push_back({c.x + pmath::cos(a) * r, c.y + pmath::sin(a) * 0.58 * r});
        }
        wings.push_back(std::move(wing));
      }
      wire(ctx, wings, COLORS[2], 0.55 * pmath::sin(PI * phase), 1.4);
    }
  }

  // Rift arcs: a zigzag with a spark running along it.
  for (const RiftArc& r : rift_arcs) {
    const double age = std::max(0.0, t - r.born);
    const double phase = clamp(age / RIFT_ARC_SECONDS, 0, 1);
    const double envelope = ease(phase / 0.15) * ease((1 - phase) / 0.7);
    const double dx = r.x1 - r.x0, dy = r.y1 - r.y0;
    const Vec2 u = unit(dx, dy), n{-u.y, u.x};
    Points zig;
    for (int i = 0; i <= 5; ++i) {
      const double at = i / 5.0;
      const double off = pmath::sin(PI * at) * (10 + 3 * r.hop) * (i % 2 ? 1 : -0.6);
      zig.push_back({r.x0 + dx * at + off * n.x, r.y0 + dy * at + off * n.y});
    }
    const Points arc[] = {zig};
    wire(ctx, arc, COLORS[2], 0.15 * envelope, 3);
    wire(ctx, arc, COLORS[0], 0.68 * envelope, 1);
    const double hh = clamp(phase / 0.34, 0, 1) * 5;
    const int k = std::min(4, static_cast<int>(std::floor(hh)));
    const Vec2 head{lerp(zig[k].x, zig[k + 1].x, hh - k), lerp(zig[k].y, zig[k + 1].y, hh - k)};
    const Points diamond[] = {{{head.x + 4 * u.x, head.y + 4 * u.y},
                               {head.x + 2 * n.x, head.y + 2 * n.y},
                               {head.x - 5 * u.x, head.y - 5 * u.y},
                               {head.x - 2 * n.x, head.y - 2 * n.y}}};
    wire(ctx, diamond, COLORS[0], 0.7 * envelope, 0.8, false, true);
  }

  // Shield pulses.
  for (const Pulse& p : pulses) {
    const double phase = clamp(std::max(0.0, t - p.born) / PULSE_SECONDS, 0, 1);
    const double r = 20 + (p.radius - 20) * phase;
    const Points outer[] = {ring_points(p.x, p.y, 12, r, r)};
    const Points inner[] = {ring_points(p.x, p.y, 12, r - 7, r - 7)};
    wire(ctx, outer, COLORS[1], 0.65 * (1 - phase), 1.15, true, true);
    wire(ctx, inner, COLORS[1], 0.2 * (1 - phase), 1.15, true, true);
  }

  // Rings burst out fast and slow down as they fade; none before its birth.
  for (const Ring& r : rings) {
    if (t < r.born) continue;
    const double phase = clamp((t - r.born) / r.life, 0, 1);
    const double radius = 8 + r.radius * (1 - (1 - phase) * (1 - phase));
    const Points ring[] = {ring_points(r.x, r.y, 12, radius, radius)};
    wire(ctx, ring, r.color, 0.7 * (1 - phase) * (1 - phase), 1.1, true, true);
  }

  // Fragments: bent sticks tumbling away.
  for (const Fragment& f : fragments) {
    const double age = std::max(0.0, t - f.born);
    const double d = drift(age, 1.4);
    const Vec2 p{f.x + f.vx * d, f.y + f.vy * d};
    const double a = f.angle + f.spin * age;
    const Vec2 dd{pmath::cos(a) * f.size, pmath::sin(a) * f.size};
    const Points stick[] = {{{p.x - 0.5 * dd.x, p.y - 0.5 * dd.y},
                             {p.x + 0.5 * dd.x, p.y + 0.5 * dd.y},
                             {p.x + 0.2 * dd.x - 0.3 * dd.y, p.y + 0.2 * dd.y + 0.3 * dd.x}}};
    wire(ctx, stick, f.color, 0.8 * ease(1 - age / f.life), 0.9);
  }
}

void Arena::draw_crystal(cairo_t* ctx, const Crystal& c, double a, double t) const {
  const double x = lerp(c.px, c.x, a), y = lerp(c.py, c.y, a);
  const double pull = c.collector >= 0 ? ease(c.pull_age / c.pull_duration) : 0;
  const double visibility = ease(c.age / 0.3) * ease(c.life / 1.5);
  const double r = (c.special ? 17 : 10.5) * visibility * (1 - 0.8 * pull);

  // A chamfered square turning in place, with a rear face for depth.
  static constexpr Vec2 FACE[] = {{-1, -0.62}, {-0.62, -1}, {0.62, -1}, {1, -0.62},
                                  {1, 0.62},   {0.62, 1},   {-0.62, 1}, {-1, 0.62}};
  const double rot = 0.45 * t + 0.7 * c.kind, cr = pmath::cos(rot), sr = pmath::sin(rot);
  Points front, rear, halo;
  const Vec2 offset{pmath::cos(0.7 * t + c.kind) * 0.23 * r, pmath::sin(0.7 * t + c.kind) * 0.23 * r};
  for (const Vec2& p : FACE) {
    const Vec2 f{x + (p.x * cr - p.y * sr) * r, y + (p.x * sr + p.y * cr) * r};
    front.push_back(f);
    rear.push_back({x + (f.x - x) * 0.75 + offset.x, y + (f.y - y) * 0.75 + offset.y});
    halo.push_back({x + (f.x - x) * 1.3, y + (f.y - y) * 1.3});
  }
  std::vector<Points> depth{rear};
  for (int i : {0, 2, 4, 6}) depth.push_back({front[i], rear[i]});
  wire(ctx, depth, c.color, 0.26 * visibility, 0.65, false, true);
  const Points face[] = {front};
  if (visibility > 0) fill(ctx, face, c.color, 0.035 * visibility);
  wire(ctx, face, c.color, 0.78 * visibility, 0.95, true, true);
  if (c.special) {
    const Points ring[] = {halo};
    wire(ctx, ring, COLORS[0], 0.5 * visibility, 1, true, true);
  }

  // The power's icon, upright.
  auto icon = [&](std::initializer_list<Vec2> pts) {
    Points out;
    for (const Vec2& p : pts) out.push_back({x + p.x * r, y + p.y * r});
    return out;
  };
  std::vector<Points> glyph;
  if (c.special) {
    glyph = {icon({{-0.55, 0.35},
                   {-0.6, -0.38},
                   {-0.22, -0.1},
                   {0, -0.62},
                   {0.22, -0.1},
                   {0.6, -0.38},
                   {0.55, 0.35},
                   {-0.55, 0.35}}),
             icon({{-0.35, 0.53}, {0.35, 0.53}})};
  } else {
    switch (c.kind) {
      case 0:
        glyph = {icon({{-0.4, 0.4}, {0.05, 0}, {-0.4, -0.4}}), icon({{0, 0.4}, {0.45, 0}, {0, -0.4}})};
        break;
      case 1:
        glyph = {icon({{-0.42, -0.35},
                       {0, -0.52},
                       {0.42, -0.35},
                       {0.34, 0.18},
                       {0, 0.48},
                       {-0.34, 0.18},
                       {-0.42, -0.35}}),
                 icon({{-0.18, -0.08}, {0.18, -0.08}}), icon({{0, -0.26}, {0, 0.12}})};
        break;
      case 2:
        glyph = {icon({{-0.4, 0.32}, {-0.4, -0.25}, {-0.55, -0.06}}),
                 icon({{0, 0.15}, {0, -0.5}, {-0.15, -0.3}}),
                 icon({{0.4, 0.32}, {0.4, -0.25}, {0.55, -0.06}})};
        break;
      default:
        glyph = {icon({{0, 0.4}, {-0.45, -0.4}}), icon({{0, 0.4}, {0, -0.4}}),
                 icon({{0, 0.4}, {0.45, -0.4}})};
        break;
    }
  }
  wire(ctx, glyph, c.color, 0.9 * visibility, 0.85, true);

  // The ribbon that pulls it into its collector.
  if (c.collector < 0) return;
  const Ship* collector = find_ship(ships, c.collector);
  if (!collector || !collector->alive) return;
  const Pose sp = position(*collector, a);
  const Vec2 u = unit(sp.x - x, sp.y - y), n{-u.y, u.x};
  const double bend = 12 * pmath::sin(PI * pull) * (collector->id % 2 ? 1 : -1);
  const double strength = 0.28 * pmath::sin(PI * pull);
  const Vec2 c1{lerp(x, sp.x, 0.35) + bend * n.x, lerp(y, sp.y, 0.35) + bend * n.y};
  const Vec2 c2{lerp(x, sp.x, 0.7) - 0.4 * bend * n.x, lerp(y, sp.y, 0.7) - 0.4 * bend * n.y};
  cairo_pattern_t* g = cairo_pattern_create_linear(x, y, sp.x, sp.y);
  cairo_pattern_add_color_stop_rgba(g, 0, c.color.r, c.color.g, c.color.b, 0.3 * strength);
  cairo_pattern_add_color_stop_rgba(g, 0.45, c.color.r, c.color.g, c.color.b, strength);
  const Color sc = collector->color;
  cairo_pattern_add_color_stop_rgba(g, 1, sc.r, sc.g, sc.b, 0.5 * strength);
  cairo_set_source(ctx, g);
  cairo_set_line_width(ctx, 0.85);
  cairo_move_to(ctx, x, y);
  cairo_curve_to(ctx, c1.x, c1.y, c2.x, c2.y, sp.x, sp.y);
  cairo_stroke(ctx);
  cairo_pattern_destroy(g);
}

void Arena::draw_asteroids(cairo_t* ctx, double a, double) const {
  const ViewBox view = ViewBox::of(ctx);
  for (const Asteroid& rock : asteroids) {
    const double x = lerp(rock.px, rock.x, a), y = lerp(rock.py, rock.y, a);
    // The outline stays within 1.5 radii; the speed lines trail at most 205 units behind it.
    if (!view.touches_circle(x, y, 1.5 * rock.radius + 210 + view.pixel)) continue;
    const double age = std::max(0.0, rock.age - STEP + a * STEP);
    const double angle = rock.phase + age * rock.spin;
    const Points outline = asteroid_points(rock, x, y, age);
    // An off-centre core that turns with the rock.
    Points inner;
    for (const Vec2& p : outline)
      inner.push_back({x + (p.x - x) * 0.42 + pmath::cos(angle) * 0.12 * rock.radius,
                       y + (p.y - y) * 0.42 + pmath::sin(angle) * 0.12 * rock.radius});

    const Vec2 u = unit(rock.vx, rock.vy), n{-u.y, u.x};
    const double length = 35 + std::min(2.5 * rock.radius, 170.0);
    const Color wc = HAZARD_WHITE;
    const GradientStop stops[] = {{0, 0}, {1, 0.27}};
    for (double s : {-0.45, 0.0, 0.45}) {
      const Vec2 start{x - rock.radius * u.x + s * rock.radius * n.x,
                       y - rock.radius * u.y + s * rock.radius * n.y};
      const Vec2 end{start.x - length * u.x, start.y - length * u.y};
      const Vec2 line[] = {end, start};
      faded(ctx, line, 0.8, wc, end, start, stops);
    }

    const Points shape[] = {outline};
    wire(ctx, shape, wc, 0.85, 1.15, true, true);
    std::vector<Points> detail{inner};
    for (int i : {0, 2, 4, 6, 8}) detail.push_back({outline[i], inner[i]});
    wire(ctx, detail, wc, 0.34, 0.7);
    if (rock.size_class >= 2) {
      std::vector<Points> creases;
      for (int i : {1, 4, 7}) creases.push_back({inner[i], outline[(i + 1) % 9], inner[(i + 2) % 9]});
      wire(ctx, creases, wc, 0.16, 0.65);
    }
  }
}

}  // namespace lumarch
