/*
 * Draws the battle's passing effects, its crystals and its asteroids through cairo, mostly as thin
 * line work, and only reads the arena. The passing effects keep a birth time and a starting state,
 * and their place, size and opacity are worked out afresh from the drawing time, so no frame
 * depends on the one before. Crystals and asteroids move in simulation steps instead, and are
 * drawn between their previous and current positions by the blend factor a. Within a group, later
 * strokes lie over earlier ones, so the order of the calls is also the order of the layers.
 */
#include <cairo.h>

#include <cmath>
#include <numbers>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"
#include "raster/direct_strokes.hpp"
#include "raster/view_box.hpp"

namespace lumarch {

namespace {

constexpr double PI = std::numbers::pi;

// Distance covered by a velocity decaying at `rate` per second, per unit of starting speed.
double drift(double age, double rate) {
  // The integral of the decaying speed, which levels off at 1 / rate: at rate 4 a spark starting
  // at 80 units per second never gets beyond 20 units. The rate must not be zero.
  return (1 - pmath::exp(-rate * age)) / rate;
}

// Gives n corners without repeating the first, so closing the outline is left to the drawing call.
// Different rx and ry squash the ring along the screen axes, whatever the start angle.
Points ring_points(double x, double y, int n, double rx, double ry, double start = 0) {
  Points out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double a = start + i * TAU / n;
    out.push_back({x + pmath::cos(a) * rx, y + pmath::sin(a) * ry});
  }
  return out;
}

// Velocities of the drifting effects decay at these rates (per second).
constexpr double SHARD_DRAG = 0.7;
constexpr double SPARK_DRAG = 4;
constexpr double FRAGMENT_DRAG = 1.4;
// A spark's streak is this many seconds of its velocity long, shrinking as it fades.
constexpr double SPARK_STREAK_SECONDS = 0.045;

// A fallen mothership: three octagons imploding one after another, then two
// shock wings spreading out.
constexpr int COLLAPSE_LANES = 3;
// Each octagon starts this much after the one before, so the third finishes at 0.2 + 0.9 = 1.1 s.
constexpr double COLLAPSE_LANE_DELAY = 0.1;
constexpr double COLLAPSE_IMPLODE_SECONDS = 0.9;
constexpr double COLLAPSE_RADIUS = 63;
constexpr double COLLAPSE_LANE_RADIUS = 16;
constexpr double COLLAPSE_SQUASH = 0.7;
constexpr double WINGS_FROM = 0.35;
constexpr double WINGS_UNTIL = 2.4;
// Must equal WINGS_UNTIL - WINGS_FROM, here 2.4 - 0.35, so that the phase runs from 0 to 1 and the
// wings fade out fully before they stop being drawn.
constexpr double WINGS_SECONDS = 2.05;
constexpr double WINGS_RADIUS = 30;
constexpr double WINGS_GROWTH = 310;
constexpr int WING_SEGMENTS = 12;
// In radians, so a wing covers about 72 degrees.
constexpr double WING_SPAN = 1.25;
constexpr double WING_SQUASH = 0.58;

// A rift arc: five zigzag segments, wider for later hops, with a spark
// running along it in the first part of its life.
constexpr int RIFT_SEGMENTS = 5;
constexpr double RIFT_AMPLITUDE = 10;
// Added per hop: hop 2 swings by up to 10 + 6 = 16 units.
constexpr double RIFT_HOP_AMPLITUDE = 3;
constexpr double RIFT_BACK_SWING = -0.6;
constexpr double RIFT_RISE = 0.15;
// The fall takes the last 70% of the life, so it starts at 30%, well after the rise has ended at
// 15%.
constexpr double RIFT_FALL = 0.7;
constexpr double RIFT_SPARK_SHARE = 0.34;

// Pulses grow from this radius; their inner ring runs this far inside.
constexpr double PULSE_START_RADIUS = 20;
constexpr double PULSE_INNER_GAP = 7;
// Rings start from this radius.
constexpr double RING_START_RADIUS = 8;

// Hull shards drifting apart and turning.
void draw_hull_shards(const Arena& arena, cairo_t* ctx, double t) {
  for (const HullShard& s : arena.hull_shards) {
    // Floored at zero, so a shard born after the drawn moment waits at its starting place.
    const double age = std::max(0.0, t - s.born);
    const double d = drift(age, SHARD_DRAG);
    const double cx = s.x + s.vx * d, cy = s.y + s.vy * d;
    const double rot = s.spin * age, c = pmath::cos(rot), si = pmath::sin(rot);
    Points piece;
    // Turns the corners about the shard's centre, then moves them to where it has drifted.
    for (const Vec2& p : s.points) piece.push_back({cx + p.x * c - p.y * si, cy + p.x * si + p.y * c});
    const Points one[] = {piece};
    arena.wire(ctx, one, s.color, 0.72 * ease(1 - age / s.life), s.width);
  }
}

// Hit sparks, streaks grouped by colour.
void draw_hit_sparks(const Arena& arena, cairo_t* ctx, double t) {
  // One group per entry of COLORS, so the sparks cost four wire calls however many there are.
  std::array<std::vector<Points>, 4> streaks;
  for (const HitSpark& s : arena.hit_sparks) {
    const double age = std::max(0.0, t - s.born);
    const double d = drift(age, SPARK_DRAG);
    const Vec2 tip{s.x + s.vx * d, s.y + s.vy * d};
    const double f = SPARK_STREAK_SECONDS * ease(1 - age / HIT_SPARK_SECONDS);
    // A colour with a negative index is drawn with the first group instead of indexing out of
    // range.
    const int i = std::max(0, color_index(s.color));
    // The streak trails back from the tip along the starting velocity, as drag changes only the
    // speed and not the direction.
    streaks[i].push_back({{tip.x - s.vx * f, tip.y - s.vy * f}, tip});
  }
  for (std::size_t i = 0; i < streaks.size(); ++i) arena.wire(ctx, streaks[i], COLORS[i], 0.6, 0.85);
}

// A fallen mothership: imploding octagons and two shock wings.
void draw_collapse(const Arena& arena, cairo_t* ctx, const Collapse& c, double t) {
  const double age = std::max(0.0, t - c.born);
  for (int lane = 0; lane < COLLAPSE_LANES; ++lane) {
    const double phase = clamp((age - COLLAPSE_LANE_DELAY * lane) / COLLAPSE_IMPLODE_SECONDS, 0, 1);
    // Only finished octagons are skipped. One still waiting for its turn has phase 0 and stands at
    // full size: 63, 79 or 95 units for the three lanes.
    if (phase >= 1) continue;
    const double r = (COLLAPSE_RADIUS + COLLAPSE_LANE_RADIUS * lane) * (1 - ease(phase));
    const Points oct[] = {ring_points(c.x, c.y, 8, r, COLLAPSE_SQUASH * r, c.angle)};
    arena.wire(ctx, oct, lane == 1 ? COLORS[2] : COLORS[0], 0.6 * (1 - phase), 1.2, true, true);
  }
  if (!(age > WINGS_FROM && age < WINGS_UNTIL)) return;
  const double phase = (age - WINGS_FROM) / WINGS_SECONDS;
  const double r = WINGS_RADIUS + WINGS_GROWTH * ease(phase);
  std::vector<Points> wings;
  for (double s : {-1.0, 1.0}) {
    Points wing;
    for (int i = 0; i <= WING_SEGMENTS; ++i) {
      // Centres a wing at a right angle to the heading, one on either side, and spreads its points
      // from -0.625 to +0.625 radians around that.
      const double a = c.angle + s * PI / 2 + (i / double(WING_SEGMENTS) - 0.5) * WING_SPAN;
      wing.push_back({c.x + pmath::cos(a) * r, c.y + pmath::sin(a) * WING_SQUASH * r});
    }
    wings.push_back(std::move(wing));
  }
  // The sine makes the wings fade in from nothing, peak halfway at age 1.375 s and vanish again at
  // the end.
  arena.wire(ctx, wings, COLORS[2], 0.55 * pmath::sin(PI * phase), 1.4);
}

// Rift arcs: a zigzag with a spark running along it.
void draw_rift_arc(const Arena& arena, cairo_t* ctx, const RiftArc& r, double t) {
  const double age = std::max(0.0, t - r.born);
  const double phase = clamp(age / RIFT_ARC_SECONDS, 0, 1);
  const double envelope = ease(phase / RIFT_RISE) * ease((1 - phase) / RIFT_FALL);
  const double dx = r.x1 - r.x0, dy = r.y1 - r.y0;
  const Vec2 u = unit(dx, dy), n{-u.y, u.x};
  Points zig;
  for (int i = 0; i <= RIFT_SEGMENTS; ++i) {
    const double at = i / double(RIFT_SEGMENTS);
    // The sine is zero at both ends, so the arc starts and stops exactly on its two points.
    // Between them odd points swing one way and even points 0.6 as far the other: for hop 0 the
    // first two offsets are about 5.9 and -5.7.
    const double off =
        pmath::sin(PI * at) * (RIFT_AMPLITUDE + RIFT_HOP_AMPLITUDE * r.hop) * (i % 2 ? 1 : RIFT_BACK_SWING);
    zig.push_back({r.x0 + dx * at + off * n.x, r.y0 + dy * at + off * n.y});
  }
  const Points arc[] = {zig};
  // A wide faint stroke under a narrow bright one gives the arc its glow.
  arena.wire(ctx, arc, COLORS[2], 0.15 * envelope, 3);
  arena.wire(ctx, arc, COLORS[0], 0.68 * envelope, 1);
  const double hh = clamp(phase / RIFT_SPARK_SHARE, 0, 1) * RIFT_SEGMENTS;
  // Once the spark arrives, hh is 5. The cap keeps k at 4, so k + 1 stays on the last of the six
  // points and the blend of 1 lands there.
  const int k = std::min(RIFT_SEGMENTS - 1, static_cast<int>(std::floor(hh)));
  const Vec2 head{lerp(zig[k].x, zig[k + 1].x, hh - k), lerp(zig[k].y, zig[k + 1].y, hh - k)};
  // Points along the straight line between the ends, not along the zigzag segment it is on.
  const Points diamond[] = {{{head.x + 4 * u.x, head.y + 4 * u.y},
                             {head.x + 2 * n.x, head.y + 2 * n.y},
                             {head.x - 5 * u.x, head.y - 5 * u.y},
                             {head.x - 2 * n.x, head.y - 2 * n.y}}};
  arena.wire(ctx, diamond, COLORS[0], 0.7 * envelope, 0.8, false, true);
}

// Shield pulses.
void draw_pulses(const Arena& arena, cairo_t* ctx, double t) {
  for (const Pulse& p : arena.pulses) {
    const double phase = clamp(std::max(0.0, t - p.born) / PULSE_SECONDS, 0, 1);
    // The same growth as in Arena::update_pulses, which writes its starting 20 out as a number.
    // Change both together, or the ring shown will no longer match the reach of the hits.
    const double r = PULSE_START_RADIUS + (p.radius - PULSE_START_RADIUS) * phase;
    const Points outer[] = {ring_points(p.x, p.y, 12, r, r)};
    const Points inner[] = {ring_points(p.x, p.y, 12, r - PULSE_INNER_GAP, r - PULSE_INNER_GAP)};
    arena.wire(ctx, outer, COLORS[1], 0.65 * (1 - phase), 1.15, true, true);
    arena.wire(ctx, inner, COLORS[1], 0.2 * (1 - phase), 1.15, true, true);
  }
}

// Rings burst out fast and slow down as they fade; none before its birth.
void draw_rings(const Arena& arena, cairo_t* ctx, double t) {
  for (const Ring& r : arena.rings) {
    if (t < r.born) continue;
    const double phase = clamp((t - r.born) / r.life, 0, 1);
    // Most of the growth comes early: at half its life a ring of radius 85 stands at 8 + 63.75 =
    // 71.75. It ends 8 units beyond its stated radius.
    const double radius = RING_START_RADIUS + r.radius * (1 - (1 - phase) * (1 - phase));
    const Points ring[] = {ring_points(r.x, r.y, 12, radius, radius)};
    arena.wire(ctx, ring, r.color, 0.7 * (1 - phase) * (1 - phase), 1.1, true, true);
  }
}

// Fragments: bent sticks tumbling away.
void draw_fragments(const Arena& arena, cairo_t* ctx, double t) {
  for (const Fragment& f : arena.fragments) {
    const double age = std::max(0.0, t - f.born);
    const double d = drift(age, FRAGMENT_DRAG);
    const Vec2 p{f.x + f.vx * d, f.y + f.vy * d};
    const double a = f.angle + f.spin * age;
    const Vec2 dd{pmath::cos(a) * f.size, pmath::sin(a) * f.size};
    // Along the stick and across it, in shares of its size, the points are (-0.5, 0), (0.5, 0) and
    // (0.2, 0.3): a shaft with a short barb folded back from its tip.
    const Points stick[] = {{{p.x - 0.5 * dd.x, p.y - 0.5 * dd.y},
                             {p.x + 0.5 * dd.x, p.y + 0.5 * dd.y},
                             {p.x + 0.2 * dd.x - 0.3 * dd.y, p.y + 0.2 * dd.y + 0.3 * dd.x}}};
    arena.wire(ctx, stick, f.color, 0.8 * ease(1 - age / f.life), 0.9);
  }
}

// A crystal: a chamfered square turning in place, with a rear face for depth.
constexpr std::array<Vec2, 8> CRYSTAL_FACE{
    {{-1, -0.62}, {-0.62, -1}, {0.62, -1}, {1, -0.62}, {1, 0.62}, {0.62, 1}, {-0.62, 1}, {-1, 0.62}}};
// Its size, fading in and out, shrinking as it is pulled in.
constexpr double CRYSTAL_RADIUS = 10.5;
constexpr double SPECIAL_CRYSTAL_RADIUS = 17;
constexpr double CRYSTAL_FADE_IN = 0.3;
constexpr double CRYSTAL_FADE_OUT = 1.5;
// At the end of a pull the crystal has a fifth of its radius left, 10.5 down to 2.1.
constexpr double CRYSTAL_PULL_SHRINK = 0.8;
// Its turning, and its rear face's wandering offset, scale and halo.
constexpr double CRYSTAL_SPIN = 0.45;
// Sets the kinds 0.7 radians apart, so different crystals do not turn in unison.
constexpr double CRYSTAL_KIND_TURN = 0.7;
constexpr double CRYSTAL_WOBBLE_RATE = 0.7;
constexpr double CRYSTAL_WOBBLE = 0.23;
constexpr double CRYSTAL_REAR_SCALE = 0.75;
constexpr double CRYSTAL_HALO_SCALE = 1.3;

// The powers' icons, in shares of the crystal's radius, y down.
constexpr Vec2 CROWN_ICON[] = {{-0.55, 0.35}, {-0.6, -0.38}, {-0.22, -0.1}, {0, -0.62},
                               {0.22, -0.1},  {0.6, -0.38},  {0.55, 0.35},  {-0.55, 0.35}};
constexpr Vec2 CROWN_ICON_BAR[] = {{-0.35, 0.53}, {0.35, 0.53}};
constexpr Vec2 OVERDRIVE_ICON_REAR[] = {{-0.4, 0.4}, {0.05, 0}, {-0.4, -0.4}};
constexpr Vec2 OVERDRIVE_ICON_FRONT[] = {{0, 0.4}, {0.45, 0}, {0, -0.4}};
constexpr Vec2 AEGIS_ICON[] = {{-0.42, -0.35}, {0, -0.52},    {0.42, -0.35}, {0.34, 0.18},
                               {0, 0.48},      {-0.34, 0.18}, {-0.42, -0.35}};
constexpr Vec2 AEGIS_ICON_ACROSS[] = {{-0.18, -0.08}, {0.18, -0.08}};
constexpr Vec2 AEGIS_ICON_UP[] = {{0, -0.26}, {0, 0.12}};
constexpr Vec2 SWARM_ICON_LEFT[] = {{-0.4, 0.32}, {-0.4, -0.25}, {-0.55, -0.06}};
constexpr Vec2 SWARM_ICON_MIDDLE[] = {{0, 0.15}, {0, -0.5}, {-0.15, -0.3}};
constexpr Vec2 SWARM_ICON_RIGHT[] = {{0.4, 0.32}, {0.4, -0.25}, {0.55, -0.06}};
constexpr Vec2 FAN_ICON_LEFT[] = {{0, 0.4}, {-0.45, -0.4}};
constexpr Vec2 FAN_ICON_MIDDLE[] = {{0, 0.4}, {0, -0.4}};
constexpr Vec2 FAN_ICON_RIGHT[] = {{0, 0.4}, {0.45, -0.4}};

// The strokes of a crystal's icon: the crown for a special one, else its power's.
std::vector<std::span<const Vec2>> icon_strokes(const Crystal& c) {
  // The spans refer to constant arrays that outlive the call, so returning them is sound.
  if (c.special) return {CROWN_ICON, CROWN_ICON_BAR};
  switch (c.kind) {
    case 0: return {OVERDRIVE_ICON_REAR, OVERDRIVE_ICON_FRONT};
    case 1: return {AEGIS_ICON, AEGIS_ICON_ACROSS, AEGIS_ICON_UP};
    case 2: return {SWARM_ICON_LEFT, SWARM_ICON_MIDDLE, SWARM_ICON_RIGHT};
    default: return {FAN_ICON_LEFT, FAN_ICON_MIDDLE, FAN_ICON_RIGHT};
  }
}

// The ribbon that pulls a crystal into its collector bends this much to one
// side, its control points these shares of the way along.
constexpr double RIBBON_BEND = 12;
constexpr double RIBBON_FIRST = 0.35;
constexpr double RIBBON_SECOND = 0.7;
// The second control point leans to the other side by this share of the bend, which gives the
// ribbon a slight S shape.
constexpr double RIBBON_COUNTER_BEND = 0.4;
constexpr double RIBBON_STRENGTH = 0.28;

}  // namespace

// The order sets the layers, with hull shards at the bottom and fragments on top.
void Arena::effects(cairo_t* ctx, double t) const {
  draw_hull_shards(*this, ctx, t);
  draw_hit_sparks(*this, ctx, t);
  for (const Collapse& c : collapses) draw_collapse(*this, ctx, c, t);
  for (const RiftArc& r : rift_arcs) draw_rift_arc(*this, ctx, r, t);
  draw_pulses(*this, ctx, t);
  draw_rings(*this, ctx, t);
  draw_fragments(*this, ctx, t);
}

void Arena::draw_crystal(cairo_t* ctx, const Crystal& c, double a, double t) const {
  const double x = lerp(c.px, c.x, a), y = lerp(c.py, c.y, a);
  // Without a collector the ratio is not worked out at all, since pull_duration is set only when a
  // pull starts.
  const double pull = c.collector >= 0 ? ease(c.pull_age / c.pull_duration) : 0;
  // Fades in over the first 0.3 s and out over the last 1.5 s of life. The same value scales the
  // radius, so the crystal also grows and shrinks.
  const double visibility = ease(c.age / CRYSTAL_FADE_IN) * ease(c.life / CRYSTAL_FADE_OUT);
  const double r =
      (c.special ? SPECIAL_CRYSTAL_RADIUS : CRYSTAL_RADIUS) * visibility * (1 - CRYSTAL_PULL_SHRINK * pull);
  draw_crystal_body(ctx, c, x, y, r, visibility, t);

  // The power's icon, upright.
  std::vector<Points> glyph;
  for (std::span<const Vec2> stroke : icon_strokes(c)) {
    Points out;
    for (const Vec2& p : stroke) out.push_back({x + p.x * r, y + p.y * r});
    glyph.push_back(std::move(out));
  }
  wire(ctx, glyph, c.color, 0.9 * visibility, 0.85, true);

  if (c.collector < 0) return;
  // Searched among all ships and not just the living, hence the alive check: a collector may have
  // died since the crystals were last updated.
  const Ship* collector = find_ship(ships, c.collector);
  if (!collector || !collector->alive) return;
  draw_crystal_ribbon(ctx, c, x, y, *collector, pull, a);
}

// A chamfered square turning in place, with a rear face for depth and, for a
// special crystal, a halo.
void Arena::draw_crystal_body(cairo_t* ctx, const Crystal& c, double x, double y, double r, double visibility,
                              double t) const {
  const double rot = CRYSTAL_SPIN * t + CRYSTAL_KIND_TURN * c.kind, cr = pmath::cos(rot),
               sr = pmath::sin(rot);
  Points front, rear, halo;
  // The rear face circles the centre at 0.23 of the radius, which makes the depth seem to sway.
  const Vec2 offset{pmath::cos(CRYSTAL_WOBBLE_RATE * t + c.kind) * CRYSTAL_WOBBLE * r,
                    pmath::sin(CRYSTAL_WOBBLE_RATE * t + c.kind) * CRYSTAL_WOBBLE * r};
  for (const Vec2& p : CRYSTAL_FACE) {
    const Vec2 f{x + (p.x * cr - p.y * sr) * r, y + (p.x * sr + p.y * cr) * r};
    front.push_back(f);
    rear.push_back(
        {x + (f.x - x) * CRYSTAL_REAR_SCALE + offset.x, y + (f.y - y) * CRYSTAL_REAR_SCALE + offset.y});
    halo.push_back({x + (f.x - x) * CRYSTAL_HALO_SCALE, y + (f.y - y) * CRYSTAL_HALO_SCALE});
  }
  std::vector<Points> depth{rear};
  // Joins every second corner of the front to its partner on the rear face.
  for (int i : {0, 2, 4, 6}) depth.push_back({front[i], rear[i]});
  wire(ctx, depth, c.color, 0.26 * visibility, 0.65, false, true);
  const Points face[] = {front};
  // A crystal that is not yet visible has shrunk to a point, so there is no face to fill.
  if (visibility > 0) fill(ctx, face, c.color, 0.035 * visibility);
  wire(ctx, face, c.color, 0.78 * visibility, 0.95, true, true);
  if (c.special) {
    const Points ring[] = {halo};
    wire(ctx, ring, COLORS[0], 0.5 * visibility, 1, true, true);
  }
}

// The ribbon that pulls a crystal at (x, y) into its collector.
void Arena::draw_crystal_ribbon(cairo_t* ctx, const Crystal& c, double x, double y, const Ship& collector,
                                double pull, double a) const {
  // Uses the same blend as the crystal, so both ends of the ribbon belong to the same moment.
  const Pose sp = position(collector, a);
  const Vec2 u = unit(sp.x - x, sp.y - y), n{-u.y, u.x};
  // Zero at the start and end of the pull and widest in the middle. Ships with odd and even ids
  // bend it to opposite sides.
  const double bend = RIBBON_BEND * pmath::sin(PI * pull) * (collector.id % 2 ? 1 : -1);
  const double strength = RIBBON_STRENGTH * pmath::sin(PI * pull);
  const Vec2 c1{lerp(x, sp.x, RIBBON_FIRST) + bend * n.x, lerp(y, sp.y, RIBBON_FIRST) + bend * n.y};
  const Vec2 c2{lerp(x, sp.x, RIBBON_SECOND) - RIBBON_COUNTER_BEND * bend * n.x,
                lerp(y, sp.y, RIBBON_SECOND) - RIBBON_COUNTER_BEND * bend * n.y};
  cairo_pattern_t* g = cairo_pattern_create_linear(x, y, sp.x, sp.y);
  const Color cc = lit(c.color), sc = lit(collector.color);
  // The opacity peaks just before the middle: at full strength it runs 0.084, 0.28, 0.14 from
  // crystal to ship.
  cairo_pattern_add_color_stop_rgba(g, 0, cc.r, cc.g, cc.b, 0.3 * strength);
  cairo_pattern_add_color_stop_rgba(g, 0.45, cc.r, cc.g, cc.b, strength);
  cairo_pattern_add_color_stop_rgba(g, 1, sc.r, sc.g, sc.b, 0.5 * strength);
  cairo_set_source(ctx, g);
  cairo_set_line_width(ctx, 0.85);
  cairo_move_to(ctx, x, y);
  cairo_curve_to(ctx, c1.x, c1.y, c2.x, c2.y, sp.x, sp.y);
  stroke_marked(ctx);
  // The context holds its own reference to the pattern, so this gives up only ours.
  cairo_pattern_destroy(g);
}

void Arena::draw_asteroids(cairo_t* ctx, double a, double) const {
  const ViewBox view = ViewBox::of(ctx);
  for (const Asteroid& rock : asteroids) {
    const double x = lerp(rock.px, rock.x, a), y = lerp(rock.py, rock.y, a);
    // The outline stays within 1.5 radii; the speed lines trail at most 205 units behind it.
    if (!view.touches_circle(x, y, 1.5 * rock.radius + 210 + view.pixel)) continue;
    // The stored age is that at the end of the step, so a = 0 steps back to the previous one and a
    // = 1 gives it as it is. The floor covers a rock in its first step.
    const double age = std::max(0.0, rock.age - STEP + a * STEP);
    const double angle = rock.phase + age * rock.spin;
    const Points outline = asteroid_points(rock, x, y, age);
    // An off-centre core that turns with the rock.
    Points inner;
    for (const Vec2& p : outline)
      inner.push_back({x + (p.x - x) * 0.42 + pmath::cos(angle) * 0.12 * rock.radius,
                       y + (p.y - y) * 0.42 + pmath::sin(angle) * 0.12 * rock.radius});

    const Vec2 u = unit(rock.vx, rock.vy), n{-u.y, u.x};
    // Radius 30 gives 35 + 75 = 110 units; from radius 68 up it stays at 205. The culling margin
    // above depends on this limit.
    const double length = 35 + std::min(2.5 * rock.radius, 170.0);
    const Color wc = HAZARD_WHITE;
    // The first stop is the far end, so the lines fade from nothing to 0.27 at the rock.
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
    // Spokes from every second corner. The fixed indices here and the wrap by 9 below need an
    // outline of nine points.
    for (int i : {0, 2, 4, 6, 8}) detail.push_back({outline[i], inner[i]});
    wire(ctx, detail, wc, 0.34, 0.7);
    if (rock.size_class >= 2) {
      std::vector<Points> creases;
      // Each crease runs from the core out to the next corner and back to the core one further on:
      // 7 gives inner 7, outline 8, inner 0.
      for (int i : {1, 4, 7}) creases.push_back({inner[i], outline[(i + 1) % 9], inner[(i + 2) % 9]});
      wire(ctx, creases, wc, 0.16, 0.65);
    }
  }
}

}  // namespace lumarch
