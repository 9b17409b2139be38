#include <cairo.h>

#include <cmath>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"
#include "battle/mothership_shapes.hpp"
#include "raster/direct_strokes.hpp"

namespace lumarch {

namespace {

const Color PURPLE_HULL = COLORS[2];
const Color CYAN_LINE = COLORS[0];
const Color PINK_ARMS = COLORS[3];

constexpr double SIDES[] = {-1.0, 1.0};

// The arrival gate shows for this long after the mothership appears, fading
// in and out; its lanes close in from astern.
constexpr double GATE_SECONDS = 7.5;
constexpr double GATE_FADE_IN = 0.8;
constexpr double GATE_FADE_OUT = 2.5;
constexpr int GATE_LANES = 3;
constexpr double GATE_DEPTH = 238;
constexpr double GATE_LANE_DEPTH = 64;
constexpr double GATE_CLOSING = 45;
constexpr double GATE_RADIUS = 130;
constexpr double GATE_LANE_RADIUS = 30;

// How long a hit lights the barrier, and how tightly about the hit's direction.
constexpr double BARRIER_FLASH_SECONDS = 0.42;
constexpr double BARRIER_FLASH_POWER = 6;
// Each edge of the barrier is drawn between these shares of its length.
constexpr double BARRIER_EDGE_FROM = 0.13;
constexpr double BARRIER_EDGE_TO = 0.87;

// The beam's charge time as drawn, by tier.
constexpr double CHARGE_SECONDS = 1.8;
constexpr double TIER_CHARGE_SECONDS = 0.22;

// The second tier's ring about the core: radii and turning rate.
constexpr double TIER_RING_RX = 72;
constexpr double TIER_RING_RY = 58;
constexpr double TIER_RING_RATE = 0.065;
constexpr int TIER_RING_POINTS = 12;

// The three turning core polygons.
struct Core {
  int n;
  double radius, rate;
  Color color;
  double alpha;
};
const Core CORES[] = {
    {8, 56, 0.1, PURPLE_HULL, 0.6}, {6, 37, -0.17, CYAN_LINE, 0.65}, {3, 18, 0.28, PINK_ARMS, 0.7}};
// The cores are squashed across the hull by this much.
constexpr double CORE_SQUASH = 0.8;
// The recovery ring about the core.
constexpr double RECOVERY_RING_RX = 66;
constexpr double RECOVERY_RING_RY = 53;
constexpr int RECOVERY_RING_POINTS = 8;

// Turrets: the rails' offset from the aim and their length, where the flash
// sits and its size.
constexpr double TURRET_RAIL_OFFSET = 2.6;
constexpr double TURRET_RAIL_LENGTH = 23;
constexpr double TURRET_FLASH_AT = 25;
constexpr double TURRET_FLASH_SIZE = 7;

// Engine flames flicker and reach further astern under siege.
constexpr double FLAME_FLICKER = 5;
constexpr double FLAME_FLICKER_RATE = 2;
constexpr double FLAME_SIEGE_REACH = 18;

// A ray of point defence flares up and fades over its life, in these shares of it.
constexpr double RAY_RISE = 0.12;
constexpr double RAY_FALL = 0.88;

// Seeker bays swell over this long before a launch.
constexpr double SEEKER_SWELL_SECONDS = 0.9;

// Cracks: how many, each one sixth of the hull's loss further on.
constexpr int CRACKS = 6;

// The beam: the charging hexagon's radii, the firing beam's rise and fall,
// and its three layers' widths.
constexpr double BEAM_HEX_RADIUS = 7;
constexpr double BEAM_HEX_SHRINK = 16;
constexpr double BEAM_RISE_SECONDS = 0.09;
constexpr double BEAM_FALL_SECONDS = 0.22;
constexpr double BEAM_GLOW_WIDTH = 19;
constexpr double BEAM_BODY_WIDTH = 5;
constexpr double BEAM_CORE_WIDTH = 1.5;

// The points mirrored to side s (y scaled by s), moved along by dx when given.
template <std::size_t N>
Points to_side(const std::array<Vec2, N>& shape, double s) {
  Points out;
  out.reserve(N);
  for (const Vec2& p : shape) out.push_back({p.x, p.y * s});
  return out;
}
template <std::size_t N>
Points to_side(const std::array<Vec2, N>& shape, double dx, double s) {
  Points out;
  out.reserve(N);
  for (const Vec2& p : shape) out.push_back({dx + p.x, p.y * s});
  return out;
}

// A polygon of n points on an ellipse about the core, turned by `start`.
Points core_ellipse(int n, double rx, double ry, double start) {
  Points out;
  for (int i = 0; i < n; ++i) {
    const double an = start + i * TAU / n;
    out.push_back({CORE_CENTRE.x + rx * pmath::cos(an), ry * pmath::sin(an)});
  }
  return out;
}

std::vector<Points> one(Points p) {
  return std::vector<Points>{std::move(p)};
}

// One frame of the mothership's art, layer by layer from the arrival gate
// behind it to the beam and the health bar on top.
struct MothershipArt {
  const Arena& arena;
  cairo_t* ctx;
  const Mothership& b;
  double a, t;
  double x, y, heading;  // the drawn pose
  int tier;
  double age;             // as drawn, between steps
  double charge_seconds;  // the beam's charge time as drawn
  double charge;          // how far the beam has charged, 0-1 (1 while firing)
  double strength;        // the hull left, 0-1

  // Frame points mapped to the world at the drawn pose.
  Points frame(std::span<const Vec2> pts) const { return arena.boss_points(b, x, y, heading, pts); }
  Points frame(std::initializer_list<Vec2> pts) const {
    return frame(std::span<const Vec2>(pts.begin(), pts.size()));
  }

  void draw() const {
    if (age < GATE_SECONDS) arrival_gate();
    barrier();
    hull();
    side_armour();
    if (tier >= 1) tier_plates();
    if (tier >= 2) tier_braces();
    tier_chevrons();
    vents();
    keel();
    cores();
    if (b.recovery_mix > 0.001) recovery_core();
    for (int k = 0; k < 2; ++k) turret(k);
    engine_flames();
    defense_rays();
    seeker_bays();
    cracks();
    if (b.beam_phase != BeamPhase::Idle) beam();
    arena.draw_health_bar(ctx, b, x, y, a);
  }

  // The arrival gate closing in astern.
  void arrival_gate() const {
    const double envelope = ease(age / GATE_FADE_IN) * ease((GATE_SECONDS - age) / GATE_FADE_OUT);
    for (int lane = 0; lane < GATE_LANES; ++lane) {
      const double depth = GATE_DEPTH + GATE_LANE_DEPTH * lane - GATE_CLOSING * ease(age / GATE_SECONDS),
                   R = GATE_RADIUS + GATE_LANE_RADIUS * lane;
      Points gate;
      for (const Vec2& p : GATE_LANE) gate.push_back({-depth + p.x, p.y * R});
      arena.wire(ctx, one(frame(gate)), PURPLE_HULL, (0.21 - 0.04 * lane) * envelope, 1.1);
      const Vec2 shoulder = GATE_LANE[4];
      std::vector<Points> braces;
      for (double s : SIDES)
        braces.push_back(
            frame({{-depth + shoulder.x, shoulder.y * R * s}, {GATE_BRACE_FOOT.x, GATE_BRACE_FOOT.y * s}}));
      arena.wire(ctx, braces, CYAN_LINE, 0.075 * envelope, 0.8);
    }
  }

  // The barrier shell, lit on the edges facing the last hit.
  void barrier() const {
    const double barrier = clamp(b.shield / b.barrier_capacity, 0, 1);
    if (!(barrier > 0.001 || b.shield_flash > 0)) return;
    std::vector<Vec2> shell_frame;
    for (const Vec2& p : MOTHERSHIP_OUTLINE)
      shell_frame.push_back({p.x * BARRIER_SCALE.x, p.y * BARRIER_SCALE.y});
    const Points shell = frame(shell_frame);
    for (std::size_t i = 0; i < shell.size(); ++i) {
      const Vec2 p = shell[i], q = shell[(i + 1) % shell.size()];
      const double dir = pmath::atan2((p.y + q.y) / 2 - y, (p.x + q.x) / 2 - x);
      const double hit = ease(b.shield_flash / BARRIER_FLASH_SECONDS) *
                         pmath::pow(std::max(0.0, pmath::cos(dir - b.shield_angle)), BARRIER_FLASH_POWER);
      arena.wire(ctx,
                 one({{lerp(p.x, q.x, BARRIER_EDGE_FROM), lerp(p.y, q.y, BARRIER_EDGE_FROM)},
                      {lerp(p.x, q.x, BARRIER_EDGE_TO), lerp(p.y, q.y, BARRIER_EDGE_TO)}}),
                 PURPLE_HULL, 0.23 * barrier + 0.38 * hit, 0.9);
    }
  }

  // The dark hull and its inner line.
  void hull() const {
    const Points hull = frame(MOTHERSHIP_OUTLINE);
    cairo_set_source_rgba(ctx, 0, 0, 0, 0.94);
    arena.path(ctx, hull, true);
    fill_marked(ctx);
    arena.wire(ctx, one(hull), PURPLE_HULL, 0.82, 1.7, true, true);
    std::vector<Vec2> inset;
    for (const Vec2& p : MOTHERSHIP_OUTLINE)
      inset.push_back({p.x * HULL_INSET_SCALE.x, p.y * HULL_INSET_SCALE.y});
    arena.wire(ctx, one(frame(inset)), PURPLE_HULL, 0.2, 1, false, true);
  }

  // Armour, trusses and ribs per side; jaws open with the charge; turret housings.
  void side_armour() const {
    std::vector<Points> panels, trusses;
    for (double s : SIDES) {
      panels.push_back(frame(to_side(SIDE_PANEL, s)));
      for (const auto& truss : SIDE_TRUSSES) trusses.push_back(frame(to_side(truss, s)));
      for (int i = 0; i < RIB_COUNT; ++i)
        trusses.push_back(frame(to_side(RIB, RIB_FIRST_X + RIB_PITCH * i, s)));
      Points jaw;
      for (const OpeningPoint& p : JAW) jaw.push_back({p.x, (p.y + p.opening * charge) * s});
      arena.wire(ctx, one(frame(jaw)), CYAN_LINE, 0.55 + 0.18 * charge, 1.2, true);
      arena.wire(ctx, one(frame(to_side(TURRET_HOUSING, s))), PINK_ARMS, 0.6, 1, true, true);
    }
    arena.wire(ctx, panels, PURPLE_HULL, 0.3 + 0.18 * strength, 1, false, true);
    arena.wire(ctx, trusses, PURPLE_HULL, 0.28, 1);
  }

  void tier_plates() const {
    std::vector<Points> plates;
    for (double s : SIDES) plates.push_back(frame(to_side(TIER_PLATE, s)));
    arena.wire(ctx, plates, CYAN_LINE, 0.43, 1.1, true, true);
  }

  // Braces along the bow and astern, and a ring turning about the core.
  void tier_braces() const {
    std::vector<Points> braces;
    for (double s : SIDES) {
      for (double xx : BOW_BRACE_X) braces.push_back(frame(to_side(BOW_BRACE, xx, s)));
      braces.push_back(frame(to_side(STERN_BRACE, s)));
    }
    arena.wire(ctx, braces, PINK_ARMS, 0.55, 1.1);
    const Points ring = core_ellipse(TIER_RING_POINTS, TIER_RING_RX, TIER_RING_RY, TIER_RING_RATE * t);
    arena.wire(ctx, one(frame(ring)), CYAN_LINE, 0.35, 1, false, true);
  }

  // One chevron at the stern per tier, and one more.
  void tier_chevrons() const {
    std::vector<Points> chevrons;
    for (int stripe = 0; stripe <= tier; ++stripe)
      chevrons.push_back(frame(to_side(CHEVRON, CHEVRON_FIRST_X + CHEVRON_PITCH * stripe, 1.0)));
    arena.wire(ctx, chevrons, CYAN_LINE, 0.58, 1.2);
  }

  // Vents open under siege and in recovery.
  void vents() const {
    const double v = std::max(b.siege_mix, b.recovery_mix);
    if (v <= 0.001) return;
    std::vector<Points> vanes;
    for (double s : SIDES)
      for (int lane = 0; lane < VENT_COUNT; ++lane) {
        const double xx = VENT_FIRST_X + VENT_PITCH * lane, reach = (13 + 2 * lane) * v;
        Points vane;
        for (const OpeningPoint& p : VENT)
          vane.push_back({xx + p.x, (p.opening != 0 ? p.y + reach : p.y) * s});
        vanes.push_back(frame(vane));
      }
    arena.wire(ctx, vanes, PINK_ARMS, 0.48 * v, 1.0);
  }

  void keel() const {
    arena.wire(ctx, std::vector<Points>{frame(STERN_KEEL), frame(BOW_KEEL)}, CYAN_LINE, 0.5, 1.1);
  }

  // Three turning core polygons.
  void cores() const {
    for (const Core& core : CORES) {
      const Points poly = core_ellipse(core.n, core.radius, CORE_SQUASH * core.radius, core.rate * t);
      arena.wire(ctx, one(frame(poly)), core.color, core.alpha, 1.15, true, true);
    }
  }

  void recovery_core() const {
    std::vector<Vec2> arc;
    for (int i = 0; i < RECOVERY_RING_POINTS; ++i)
      arc.push_back({CORE_CENTRE.x + RECOVERY_RING_RX * pmath::cos(i * TAU / RECOVERY_RING_POINTS),
                     RECOVERY_RING_RY * pmath::sin(i * TAU / RECOVERY_RING_POINTS)});
    arena.wire(ctx, one(frame(arc)), CYAN_LINE, 0.42 * b.recovery_mix, 1.2);
  }

  // A turret tracking its target, with a flash at the muzzle after a volley.
  void turret(int k) const {
    const Vec2 P = frame({BOSS_TURRETS[k]})[0];
    const double aim = lerp(b.previous_turrets[k], b.turret_angles[k], a);
    const Vec2 u{pmath::cos(aim), pmath::sin(aim)}, n{-u.y, u.x};
    std::vector<Points> rails;
    for (double r : {-TURRET_RAIL_OFFSET, TURRET_RAIL_OFFSET})
      rails.push_back({{P.x + r * n.x, P.y + r * n.y},
                       {P.x + TURRET_RAIL_LENGTH * u.x + r * n.x, P.y + TURRET_RAIL_LENGTH * u.y + r * n.y}});
    arena.wire(ctx, rails, PINK_ARMS, 0.68, 1.1);
    if (b.turret_flash > 0) {
      const double e = TURRET_FLASH_SIZE * ease(b.turret_flash / BOSS_TURRET_FLASH_SECONDS);
      const Vec2 tip{P.x + TURRET_FLASH_AT * u.x, P.y + TURRET_FLASH_AT * u.y};
      arena.wire(ctx, one({{tip.x + e * n.x, tip.y + e * n.y}, tip, {tip.x + e * u.x, tip.y + e * u.y}}),
                 PINK_ARMS, 0.5 * e / TURRET_FLASH_SIZE, 1);
    }
  }

  // Engine flames, flickering and longer under siege.
  void engine_flames() const {
    cairo_set_line_width(ctx, 1.4);
    for (double yy : ENGINE_ROWS) {
      const Points port = frame({{ENGINE_PORT_X, yy - ENGINE_PORT_HALF_WIDTH},
                                 {ENGINE_THROAT_X, yy},
                                 {ENGINE_PORT_X, yy + ENGINE_PORT_HALF_WIDTH}});
      const Vec2 tip = frame({{FLAME_TIP_X - FLAME_FLICKER * pmath::sin(FLAME_FLICKER_RATE * t + yy) -
                                   FLAME_SIEGE_REACH * b.siege_mix,
                               yy}})[0];
      cairo_pattern_t* g = cairo_pattern_create_linear(port[1].x, port[1].y, tip.x, tip.y);
      const Color hull = arena.lit(PURPLE_HULL), line = arena.lit(CYAN_LINE);
      cairo_pattern_add_color_stop_rgba(g, 0, hull.r, hull.g, hull.b, 0.65);
      cairo_pattern_add_color_stop_rgba(g, 0.4, line.r, line.g, line.b, 0.45);
      cairo_pattern_add_color_stop_rgba(g, 1, line.r, line.g, line.b, 0);
      cairo_set_source(ctx, g);
      cairo_move_to(ctx, port[0].x, port[0].y);
      cairo_line_to(ctx, tip.x, tip.y);
      cairo_line_to(ctx, port[2].x, port[2].y);
      stroke_marked(ctx);
      cairo_pattern_destroy(g);
    }
  }

  // Interception rays stay where they were fired.
  void defense_rays() const {
    for (const DefenseRay& r : b.defense_rays) {
      const double phase = clamp((t - r.born) / BOSS_DEFENSE_RAY_SECONDS, 0, 1);
      const double envelope = ease(phase / RAY_RISE) * ease((1 - phase) / RAY_FALL);
      arena.wire(ctx, one({{r.x0, r.y0}, {r.x1, r.y1}}), CYAN_LINE, 0.52 * envelope, 0.85);
    }
  }

  // Seeker bays swell before a launch.
  void seeker_bays() const {
    const double ready = ease(1 - clamp(b.seeker_clock / SEEKER_SWELL_SECONDS, 0, 1));
    if (ready <= 0) return;
    const Vec2 rim0 = SEEKER_BAY_ART[0], mid = SEEKER_BAY_ART[1], rim1 = SEEKER_BAY_ART[2];
    std::vector<Points> bays;
    for (double s : SIDES)
      bays.push_back(frame(
          {{rim0.x, rim0.y * s}, {mid.x, (mid.y + SEEKER_BAY_SWELL * ready) * s}, {rim1.x, rim1.y * s}}));
    arena.wire(ctx, bays, PURPLE_HULL, 0.55 * ready, 1.3, true);
  }

  // Cracks spread as the hull falls, alternating sides and moving forward in pairs.
  void cracks() const {
    for (int i = 0; i < CRACKS; ++i) {
      const double damage = ease((1 - strength) * CRACKS - i);
      if (damage <= 0) continue;
      const double s = i % 2 ? 1 : -1, xx = CRACK_FIRST_X + CRACK_PITCH * (i / 2);
      arena.wire(ctx, one(frame(to_side(CRACK, xx, s))), PINK_ARMS, 0.6 * damage, 1.1);
    }
  }

  // The beam: aiming lines and a contracting hexagon while charging, three layers while firing.
  void beam() const {
    const double beta = lerp(b.previous_beam_angle, b.beam_angle, a);
    const Vec2 origin = frame({BOSS_BEAM_EMITTER})[0];
    const double e = std::max(0.0, b.beam_elapsed - STEP + a * STEP);
    if (b.beam_phase == BeamPhase::Charge) {
      arena.wire(ctx, rays(origin, beta, BOSS_BEAM_LENGTH), PINK_ARMS, 0.08 + 0.15 * ease(e / charge_seconds),
                 0.8);
      const double r = BEAM_HEX_RADIUS + BEAM_HEX_SHRINK * (1 - ease(e / charge_seconds));
      Points hex;
      for (int i = 0; i < 6; ++i)
        hex.push_back({origin.x + r * pmath::cos(i * TAU / 6), origin.y + r * pmath::sin(i * TAU / 6)});
      arena.wire(ctx, one(hex), PINK_ARMS, 0.35 + 0.3 * charge, 1.3, true, true);
    } else {
      const double envelope =
          ease(e / BEAM_RISE_SECONDS) * ease((BOSS_BEAM_FIRE_SECONDS - e) / BEAM_FALL_SECONDS);
      const auto beam = rays(origin, beta, BOSS_BEAM_LENGTH * ease(e / BEAM_RISE_SECONDS));
      arena.wire(ctx, beam, PURPLE_HULL, 0.12 * envelope, BEAM_GLOW_WIDTH);
      arena.wire(ctx, beam, PINK_ARMS, 0.45 * envelope, BEAM_BODY_WIDTH);
      arena.wire(ctx, beam, CYAN_LINE, 0.75 * envelope, BEAM_CORE_WIDTH);
    }
  }

  // One line of the given length from the emitter per ray of the beam.
  std::vector<Points> rays(Vec2 origin, double beta, double length) const {
    std::vector<Points> out;
    for (double off : arena.boss_beam_offsets(b))
      out.push_back(
          {origin, {origin.x + pmath::cos(beta + off) * length, origin.y + pmath::sin(beta + off) * length}});
    return out;
  }
};

}  // namespace

void Arena::draw_mothership(cairo_t* ctx, double a, double t) const {
  const Mothership& b = *mothership;
  const Pose pose = position(b, a);
  const int tier = b.hunt_tier;
  const double charge_seconds = CHARGE_SECONDS + TIER_CHARGE_SECONDS * tier;
  const double charge = b.beam_phase == BeamPhase::Charge ? ease(b.beam_elapsed / charge_seconds)
                        : b.beam_phase == BeamPhase::Fire ? 1
                                                          : 0;
  const MothershipArt art{*this,
                          ctx,
                          b,
                          a,
                          t,
                          pose.x,
                          pose.y,
                          pose.angle,
                          tier,
                          std::max(0.0, b.age - STEP + a * STEP),
                          charge_seconds,
                          charge,
                          clamp(b.hp / b.max_hp, 0, 1)};
  art.draw();
}

}  // namespace lumarch
