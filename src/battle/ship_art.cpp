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
constexpr double SIDES[] = {-1.0, 1.0};

// Distance from the ship's origin to its farthest profile point, in unscaled design units. An
// empty profile gives 0.
double design_extent(const ShipDesign& d) {
  double e = 0;
  for (const Vec2& p : d.profile) e = std::max(e, pmath::hypot(p.x, p.y));
  return e;
}

// Mirror a ship-frame point to side s.
Vec2 side(Vec2 p, double s) {
  return {p.x, p.y * s};
}

// Drawn fighters are this much larger than their designs, and grow by
// HULL_GROWTH for every hull level.
constexpr double HULL_SCALE = 1.18;
constexpr double HULL_GROWTH = 0.065;

// Everything of a fighter's art but the health bar stays within this reach
// beyond its scaled extent; the health bar spans this much about the ship.
constexpr double ART_REACH = 120;
constexpr double ART_REACH_PER_EXTENT = 1.5;
constexpr double BAR_HALF_WIDTH = 28;
constexpr double BAR_ABOVE = 20;

// A pickup's glow grows from this radius by up to this much; six facets close
// in from the outer distance, by up to the second amount, and turn a little.
constexpr double PICKUP_GLOW_RADIUS = 24;
constexpr double PICKUP_GLOW_GROWTH = 38;
constexpr int PICKUP_FACETS = 6;
constexpr double PICKUP_FACET_FROM = 64;
constexpr double PICKUP_FACET_CLOSING = 51;
constexpr double PICKUP_FACET_TURN = 0.22;
constexpr double PICKUP_FACET_HALF_ANGLE = 0.09;
constexpr double PICKUP_FACET_DEPTH = 5;
// The pickup's sheen sweeps from stern to bow across the hull, a band this wide either side.
constexpr double SHEEN_FROM_X = -45;
constexpr double SHEEN_TO_X = 55;
constexpr double SHEEN_HALF_WIDTH = 13;

// Exhaust flames are this wide at their ports, either side.
constexpr double FLAME_HALF_WIDTH = 2.8;

// A scar below the mount, as offsets from it (y away from the axis is
// positive); the positive side cracks first, then both.
constexpr std::array<Vec2, 4> SCAR{{{-6, -2}, {-1, -6}, {-3, -9}, {5, -13}}};
constexpr double FIRST_SCAR_AT = 0.35;
constexpr double SECOND_SCAR_AT = 0.65;
constexpr double SCAR_RAMP = 0.3;

// Veteran chevrons along the spine: the first one's x, the pitch, one chevron.
constexpr int VETERAN_CHEVRONS = 6;
constexpr double VETERAN_FIRST_X = -13;
constexpr double VETERAN_PITCH = 4.1;
constexpr std::array<Vec2, 3> VETERAN_CHEVRON{{{-1.5, -2.8}, {0, 0}, {-1.5, 2.8}}};

// A crown horn, unfolding from the mount: x offsets from it and how far out
// each point stands at full crown.
struct HornPoint {
  double dx, rise;
};
constexpr std::array<HornPoint, 6> CROWN_HORN{{{-3, 0}, {-20, 12}, {-11, 26}, {1, 17}, {15, 29}, {9, 5}}};
constexpr double CROWN_HORN_WIDTH = 1.05;

// Heat vents: three slats a side, opening outwards.
constexpr int VENT_SLATS = 3;
constexpr double VENT_FIRST_X = -13;
constexpr double VENT_PITCH = 5;
constexpr double VENT_Y = 5;
constexpr double VENT_SLANT = 4;
constexpr double VENT_OPENING = 5;

// The rank-up hexagon's radius, growing with the hull, and its turning rate.
constexpr double RANK_UP_RADIUS = 38;
constexpr double RANK_UP_GROWTH = 3;
constexpr double RANK_UP_RATE = 0.4;

// Modules grow with the hull, lengthwise and across, and squash across while turning.
constexpr double MODULE_GROWTH_X = 0.13;
constexpr double MODULE_GROWTH_Y = 0.23;
constexpr double MODULE_TURN_SQUASH = 0.1;

// Overdrive's lance rails: their distance from the axis and where their tips
// lie, both moving out as the power grows in.
constexpr double LANCE_RAIL_Y = 9;
constexpr double LANCE_RAIL_SPREAD = 3;
constexpr double LANCE_RAIL_TIP = 16;
constexpr double LANCE_RAIL_REACH = 14;
constexpr double LANCE_RAIL_TAIL = 3;
constexpr double LANCE_RAIL_HALF_WIDTH = 2;
constexpr double LANCE_RAIL_POINT = 4;
// The charge line runs along the rail from here to this short of the tip.
constexpr double LANCE_CHARGE_FROM = 7;
constexpr double LANCE_CHARGE_SHORT = 9;

// A missile pod about the mount, in x offsets from it; its half-height grows in with the power.
constexpr double POD_NOSE = 8;
constexpr double POD_SHOULDER = 3;
constexpr double POD_HEEL = -9;
constexpr double POD_TAIL = -11;
constexpr double POD_HALF_HEIGHT = 4;
// Three missiles a pod, this far apart at full power, each with a charge line
// filling from its tail as the pod reloads.
constexpr double POD_LANE_PITCH = 2;
constexpr double MISSILE_TAIL = -6;
constexpr double MISSILE_NOSE = 4;
constexpr double MISSILE_LENGTH = 10;
constexpr double MISSILE_CHARGE_RAMP = 0.08;

// The plasma fan's emitter sits this far behind the bow; three prongs spread
// as it opens and recoil when it fires.
constexpr double FAN_SETBACK = 12;
constexpr double FAN_CLOSED_SPREAD = 0.14;
constexpr double FAN_OPEN_SPREAD = 0.26;
constexpr double FAN_PRONG_LENGTH = 19;
constexpr double FAN_RECOIL = 3;
constexpr double FAN_BARB_BACK = 3;
constexpr double FAN_BARB_HALF_WIDTH = 1.2;
// The bow's diamond, growing as the fan opens.
constexpr double FAN_DIAMOND_RADIUS = 2;
constexpr double FAN_DIAMOND_GROWTH = 3;
constexpr double FAN_DIAMOND_HEIGHT = 0.65;

// A fighter's module strokes, those of equal look gathered into one stroke,
// and the pods' fills.
struct ModuleStrokes {
  struct Group {
    double alpha, width;
    bool glow, close;
    std::vector<Points> paths;
  };
  std::vector<Group> groups;
  std::vector<Points> pod_fills;

  void add(double alpha, double width, bool glow, bool close, Points p) {
    width = std::max(0.8, width);
    for (Group& g : groups)
      if (g.alpha == alpha && g.width == width && g.glow == glow && g.close == close) {
        g.paths.push_back(std::move(p));
        return;
      }
    groups.push_back({alpha, width, glow, close, {std::move(p)}});
  }
};

// Overdrive: a rail each side, with a line showing the lances' charge.
void add_lance_rails(ModuleStrokes& out, const Ship& s, double po) {
  for (double sd : SIDES) {
    const double yy = sd * (LANCE_RAIL_Y + LANCE_RAIL_SPREAD * po),
                 tip = LANCE_RAIL_TIP + LANCE_RAIL_REACH * po;
    out.add(0.72 * po, 0.95, true, true,
            {{LANCE_RAIL_TAIL, yy - LANCE_RAIL_HALF_WIDTH},
             {tip - LANCE_RAIL_POINT, yy - LANCE_RAIL_HALF_WIDTH},
             {tip, yy},
             {tip - LANCE_RAIL_POINT, yy + LANCE_RAIL_HALF_WIDTH},
             {LANCE_RAIL_TAIL, yy + LANCE_RAIL_HALF_WIDTH}});
    out.add(0.85 * po, 1.1, true, false,
            {{LANCE_CHARGE_FROM, yy}, {LANCE_CHARGE_FROM + (tip - LANCE_CHARGE_SHORT) * s.rail_charge, yy}});
  }
}

// Seeker swarm: a pod on each mount, three missiles in it, each filling as it reloads.
void add_missile_pods(ModuleStrokes& out, const Ship& s, Vec2 m, double ps) {
  for (double sd : SIDES) {
    const double c = m.y * sd;
    Points pod{{m.x + POD_NOSE, c},
               {m.x + POD_SHOULDER, c - POD_HALF_HEIGHT * ps},
               {m.x + POD_HEEL, c - POD_HALF_HEIGHT * ps},
               {m.x + POD_TAIL, c},
               {m.x + POD_HEEL, c + POD_HALF_HEIGHT * ps},
               {m.x + POD_SHOULDER, c + POD_HALF_HEIGHT * ps}};
    out.pod_fills.push_back(pod);
    out.add(0.75 * ps, 0.95, true, true, std::move(pod));
    for (int lane = -1; lane <= 1; ++lane) {
      const double o = lane * POD_LANE_PITCH * ps;
      out.add(0.18 * ps, 0.65, false, false, {{m.x + MISSILE_TAIL, c + o}, {m.x + MISSILE_NOSE, c + o}});
      const double q = s.pod_charge[lane + 1];
      if (q > 0.001)
        out.add(0.44 * ps * ease(q / MISSILE_CHARGE_RAMP), 0.85, true, false,
                {{m.x + MISSILE_TAIL, c + o}, {m.x + MISSILE_TAIL + MISSILE_LENGTH * q, c + o}});
    }
  }
}

// Plasma fan: three barbed prongs that spread as the fan opens, and a diamond at the bow.
void add_fan_emitter(ModuleStrokes& out, const Ship& s, double bow, double pf) {
  const double k = ease(s.fan_open);
  const double recoil =
      s.fan_flash > 0 ? pmath::sin(PI * clamp(1 - s.fan_flash / FAN_FLASH_SECONDS, 0, 1)) : 0;
  for (int lane = -1; lane <= 1; ++lane) {
    const double phi = lane * (FAN_CLOSED_SPREAD + FAN_OPEN_SPREAD * k);
    const double len = (FAN_PRONG_LENGTH - FAN_RECOIL * recoil) * pf;
    const Vec2 tip{bow - FAN_SETBACK + len * pmath::cos(phi), len * pmath::sin(phi)};
    out.add((0.6 + 0.18 * k) * pf, 0.95, true, false, {{bow - FAN_SETBACK, 0}, tip});
    out.add((0.6 + 0.18 * k) * pf, 0.95, true, false,
            {{tip.x - FAN_BARB_BACK, tip.y - FAN_BARB_HALF_WIDTH},
             tip,
             {tip.x - FAN_BARB_BACK, tip.y + FAN_BARB_HALF_WIDTH}});
  }
  if (k > 0.001) {
    const double r = FAN_DIAMOND_RADIUS + FAN_DIAMOND_GROWTH * k;
    out.add(0.6 * k * pf, 0.85, true, true,
            {{bow - r, 0}, {bow, -FAN_DIAMOND_HEIGHT * r}, {bow + r, 0}, {bow, FAN_DIAMOND_HEIGHT * r}});
  }
}

// One fighter's art at its drawn pose, layer by layer.
struct ShipArt {
  const Arena& arena;
  cairo_t* ctx;
  const Ship& s;
  double x, y, heading, t;

  Points local(std::initializer_list<Vec2> pts) const { return arena.local_points(s, x, y, heading, pts); }
  Points local(std::span<const Vec2> pts) const { return arena.local_points(s, x, y, heading, pts); }

  // Pickup: a soft glow and six facets closing in.
  void pickup_glow(double phase) const {
    const double strength = pmath::pow(pmath::sin(PI * clamp(phase, 0, 1)), 0.7);
    const double radius = PICKUP_GLOW_RADIUS + PICKUP_GLOW_GROWTH * ease(phase);
    const GradientStop fade[] = {{0, 0.24 * strength}, {0.4, 0.13 * strength}, {1, 0}};
    arena.glow(ctx, {x, y}, radius, s.color, fade);
    const double inward = PICKUP_FACET_FROM - PICKUP_FACET_CLOSING * ease(phase);
    std::vector<Points> facets;
    for (int i = 0; i < PICKUP_FACETS; ++i) {
      const double ang = s.absorb_angle + i * TAU / PICKUP_FACETS + PICKUP_FACET_TURN * ease(phase);
      auto at = [&](double da, double r) {
        return Vec2{x + pmath::cos(ang + da) * r, y + pmath::sin(ang + da) * r};
      };
      facets.push_back({at(-PICKUP_FACET_HALF_ANGLE, inward), at(0, inward - PICKUP_FACET_DEPTH),
                        at(PICKUP_FACET_HALF_ANGLE, inward)});
    }
    arena.wire(ctx, facets, s.color, 0.46 * strength, 0.9, true);
  }

  // Pickup sheen: a bright band sweeps from stern to bow inside the hull.
  void pickup_sheen(double phase) const {
    const double scan = lerp(SHEEN_FROM_X, SHEEN_TO_X, ease(phase));
    const Points ends = local({{scan - SHEEN_HALF_WIDTH, 0}, {scan + SHEEN_HALF_WIDTH, 0}});
    const GradientStop band[] = {{0, 0}, {0.5, 0.18 * pmath::sin(PI * phase)}, {1, 0}};
    const Points hull[] = {arena.ship_points(s, x, y, heading)};
    arena.fill_faded(ctx, hull, s.color, ends[0], ends[1], band);
  }

  void exhaust_flames() const {
    const Points ports = arena.engine_ports(s, x, y, heading);
    const Points tips = arena.engine_tips(s, x, y, heading, t);
    const Vec2 n{-pmath::sin(heading), pmath::cos(heading)};
    std::vector<Points> flames;
    for (std::size_t k = 0; k < ports.size(); ++k)
      flames.push_back({{ports[k].x - FLAME_HALF_WIDTH * n.x, ports[k].y - FLAME_HALF_WIDTH * n.y},
                        tips[k],
                        {ports[k].x + FLAME_HALF_WIDTH * n.x, ports[k].y + FLAME_HALF_WIDTH * n.y}});
    arena.wire(ctx, flames, s.color, 0.75, 0.95);
  }

  // Scars: the positive side cracks first, then both.
  void scars() const {
    const Vec2 m = s.design().mount;
    for (const auto& [sd, threshold] : {std::pair{1.0, FIRST_SCAR_AT}, std::pair{-1.0, SECOND_SCAR_AT}}) {
      const double strength = ease((s.scar_mix - threshold) / SCAR_RAMP);
      if (strength <= 0) continue;
      Points crack;
      for (const Vec2& o : SCAR) crack.push_back({m.x + o.x, sd * (m.y + o.y)});
      const Points one[] = {local(crack)};
      arena.wire(ctx, one, s.color, 0.38 * strength, 0.75);
    }
  }

  // Veteran chevrons along the spine, one per round survived.
  void veteran_chevrons() const {
    for (int stripe = 0; stripe < VETERAN_CHEVRONS; ++stripe) {
      const double reveal = ease(s.veteran_mix - stripe);
      if (reveal <= 0.001) continue;
      const double xx = VETERAN_FIRST_X + VETERAN_PITCH * stripe;
      Points chevron;
      for (const Vec2& o : VETERAN_CHEVRON) chevron.push_back({xx + o.x, o.y});
      const Points one[] = {local(chevron)};
      arena.wire(ctx, one, s.color, 0.42 * reveal, 0.8);
    }
  }

  // Crown horns unfold from the mounts.
  void crown_horns() const {
    const Vec2 m = s.design().mount;
    const double dd = s.crown_mix;
    const GradientStop stops[] = {{0, 0.65 * dd}, {0.35, 0.7 * dd}, {1, 0.75 * dd}};
    for (double sd : SIDES) {
      Points shape;
      shape.push_back({m.x + CROWN_HORN[0].dx, m.y * sd});
      for (std::size_t i = 1; i < CROWN_HORN.size(); ++i)
        shape.push_back({m.x + CROWN_HORN[i].dx, (m.y + CROWN_HORN[i].rise * dd) * sd});
      const Points horn = local(shape);
      arena.faded(ctx, horn, CROWN_HORN_WIDTH, s.color, horn[0], horn[4], stops);
    }
  }

  // Heat vents open while venting.
  void heat_vents() const {
    const double v = s.vent_mix;
    std::vector<Points> slats;
    for (double sd : SIDES)
      for (int lane = 0; lane < VENT_SLATS; ++lane) {
        const double xx = VENT_FIRST_X + VENT_PITCH * lane;
        slats.push_back(local({{xx, VENT_Y * sd}, {xx - VENT_SLANT, (VENT_Y + VENT_OPENING * v) * sd}}));
      }
    arena.wire(ctx, slats, s.color, 0.24 * v, 0.85);
  }

  // Rank-up hexagon, turning slowly on its own.
  void rank_up() const {
    const double radius = RANK_UP_RADIUS + RANK_UP_GROWTH * s.morph;
    Points hex;
    for (int i = 0; i < 6; ++i) {
      const double ang = RANK_UP_RATE * t + i * TAU / 6;
      hex.push_back({x + pmath::cos(ang) * radius, y + pmath::sin(ang) * radius});
    }
    const Points one[] = {hex};
    arena.wire(ctx, one, s.color, s.upgrade / UPGRADE_FLASH_SECONDS * 0.25, 1.0, true, true);
  }
};

}  // namespace

double Arena::scaled_extent(const Ship& s, bool with_crown) const {
  const ShipDesign& d = s.design();
  double extent = design_extent(d);
  if (with_crown && s.crown_mix > 0) {
    // The horns' tips reach furthest.
    const Vec2 m = d.mount;
    const HornPoint inner = CROWN_HORN[2], outer = CROWN_HORN[4];
    const double reach = std::max(pmath::hypot(m.x + inner.dx, m.y + inner.rise),
                                  pmath::hypot(m.x + outer.dx, m.y + outer.rise));
    extent = std::max(extent, lerp(extent, reach, s.crown_mix));
  }
  return extent * HULL_SCALE * (1 + HULL_GROWTH * s.morph);
}

void Arena::draw_ship(cairo_t* ctx, const Ship& s, double a, double t) const {
  const Pose pose = position(s, a);
  const double x = pose.x, y = pose.y, heading = pose.angle;
  if (!ship_in_view(ctx, s, x, y, a)) return;
  const ShipArt art{*this, ctx, s, x, y, heading, t};

  draw_victory(ctx, s, x, y, t);
  const double absorb_phase = 1 - s.absorb / ABSORB_SECONDS;
  if (s.absorb > 0) art.pickup_glow(absorb_phase);
  draw_hull(ctx, s, x, y, heading, t);
  if (s.absorb > 0) art.pickup_sheen(absorb_phase);
  art.exhaust_flames();
  draw_modules(ctx, s, x, y, heading, t);
  if (s.scar_mix > FIRST_SCAR_AT) art.scars();
  if (s.veteran_mix > 0.001) art.veteran_chevrons();
  if (s.crown_mix > 0.001) art.crown_horns();
  if (s.vent_mix > 0.01) art.heat_vents();
  draw_muzzle_flashes(ctx, s, x, y, heading);
  draw_health_bar(ctx, s, x, y, a);
  draw_upgrade_bars(ctx, s, x, y);
  draw_shield(ctx, s, x, y, heading, t);
  if (s.upgrade > 0) art.rank_up();
}

bool Arena::ship_in_view(cairo_t* ctx, const Ship& s, double x, double y, double a) const {
  // Laurels, pickup facets, flashes, shield and readouts all stay within this
  // reach of the ship; only the health bar can be held at the top of the view.
  const ViewBox view = ViewBox::of(ctx);
  const double extent = scaled_extent(s, true);
  const Camera cam = drawn_camera(a);
  const double bar_top = std::max(cam.y - h / (2 * cam.zoom) + 10, y - extent - BAR_ABOVE);
  return view.touches_circle(x, y, ART_REACH + ART_REACH_PER_EXTENT * extent + view.pixel) ||
         view.touches(x - BAR_HALF_WIDTH, bar_top - 2, x + BAR_HALF_WIDTH, bar_top + 6, view.pixel);
}

// Draws the line work that the design alone lays out, leaving fins and guns to draw_hull. The
// profile needs at least four points, because indices 1 to 3 are read without a check.
void Arena::draw_hull_art(cairo_t* ctx, const Ship& s, double x, double y, double heading) const {
  const ShipDesign& d = s.design();
  const auto& pr = d.profile;
  const Vec2 e = d.engine;
  auto L = [&](std::initializer_list<Vec2> pts) { return local_points(s, x, y, heading, pts); };

  const Points outline[] = {ship_points(s, x, y, heading)};
  fill(ctx, outline, s.color, 0.025);
  wire(ctx, outline, s.color, 0.89, 1.25, true, true);

  // Ribs are collected and stroked after the loop, while facets and nozzles are painted inside it;
  // that is what puts the ribs on top.
  std::vector<Points> ribs;
  ribs.push_back(L({pr.front(), {3, 0}, pr.back()}));
  for (double sd : {-1.0, 1.0}) {
    ribs.push_back(L({{12, 0}, side(pr[1], sd), side(pr[2], sd)}));
    ribs.push_back(L({{3, 0}, side(pr[2], sd), {-10, 0}}));
    ribs.push_back(L({side(pr[3], sd), {-10, 0}, side(e, sd)}));
    ribs.push_back(L({side(e, sd), side({e.x + 9, e.y}, sd)}));
    // Facets and nozzles lie under the ribs.
    const Points facet[] = {L({{3, 0}, side(pr[1], sd), side(pr[2], sd)})};
    fill(ctx, facet, s.color, 0.045);
    // An engine on the centreline mirrors onto itself, so its nozzle is drawn for one side only.
    // Stroking it twice at 0.6 would build up to 0.84.
    if (e.y != 0 || sd > 0) {
      const Points nozzle[] = {L({side({e.x, e.y - 2.8}, sd), side({e.x + 8, e.y - 2.1}, sd),
                                  side({e.x + 9, e.y + 2.1}, sd), side({e.x, e.y + 2.8}, sd)})};
      wire(ctx, nozzle, s.color, 0.6, 0.8, false, true);
    }
  }
  wire(ctx, ribs, s.color, 0.32, 0.67);

  // The canopy's x is the position of its front tip and its y is its half width; they are not a
  // corner point.
  const double cl = d.canopy.x, cw = d.canopy.y;
  const Points canopy[] = {
      L({{cl, 0}, {cl - 5, cw}, {-5, 0.65 * cw}, {-9, 0}, {-5, -0.65 * cw}, {cl - 5, -cw}})};
  fill(ctx, canopy, s.color, 0.13);
  wire(ctx, canopy, s.color, 0.87, 0.95, true, true);
  const Points centre[] = {L({{-6, 0}, {cl - 2, 0}})};
  wire(ctx, centre, s.color, 0.45, 0.65);
}

// Lays the parts that depend on morph over the fixed hull art. The last parameter, the time, is
// unused.
void Arena::draw_hull(cairo_t* ctx, const Ship& s, double x, double y, double heading, double) const {
  draw_hull_art(ctx, s, x, y, heading);
  const ShipDesign& d = s.design();
  const Vec2 m = d.mount;
  const double bow = d.nose();
  auto L = [&](std::initializer_list<Vec2> pts) { return local_points(s, x, y, heading, pts); };

  // Fins unfold and guns fade in as the hull levels up.
  const double deploy = ease(s.morph / 3);
  // Fins take three morph levels to deploy, while the guns' fade is driven by morph itself and so
  // runs three times as fast. At deploy 0 a fin is folded flat at the mount's height with no
  // opacity.
  std::vector<Points> fins, guns;
  for (double sd : {-1.0, 1.0}) {
    fins.push_back(L({side({m.x + 4, m.y}, sd), side({m.x - 8, m.y}, sd),
                      side({m.x - 11 - 6 * deploy, m.y + 7 * deploy}, sd),
                      side({m.x + 4 + 4 * deploy, m.y + 5 * deploy}, sd)}));
    guns.push_back(L({{bow - 7, 3 * sd}, {bow + 1, 4 * sd}}));
  }
  wire(ctx, fins, s.color, 0.55 * deploy, 0.9, false, true);
  wire(ctx, guns, s.color, 0.55 * ease(s.morph), 0.8);
}

void Arena::draw_modules(cairo_t* ctx, const Ship& s, double x, double y, double heading, double) const {
  const double po = s.power_mix[0], ps = s.power_mix[2], pf = s.power_mix[3];
  if (po <= 0.01 && ps <= 0.01 && pf <= 0.01) return;
  const ShipDesign& d = s.design();
  ModuleStrokes strokes;
  if (po > 0.01) add_lance_rails(strokes, s, po);
  if (ps > 0.01) add_missile_pods(strokes, s, d.mount, ps);
  if (pf > 0.01) add_fan_emitter(strokes, s, d.nose(), pf);

  // Modules are drawn under the hull transform, so their strokes thicken with the hull too.
  const double mm = s.morph / 3;
  const double sx = HULL_SCALE * (1 + MODULE_GROWTH_X * mm);
  const double sy = HULL_SCALE * (1 + MODULE_GROWTH_Y * mm) * (1 - MODULE_TURN_SQUASH * std::fabs(s.omega));
  cairo_save(ctx);
  cairo_matrix_t frame;
  cairo_matrix_init(&frame, sx * pmath::cos(heading), sx * pmath::sin(heading), -sy * pmath::sin(heading),
                    sy * pmath::cos(heading), x, y);
  cairo_transform(ctx, &frame);
  if (!strokes.pod_fills.empty()) {
    set_color(ctx, s.color, 0.07 * ps);
    for (const Points& p : strokes.pod_fills) path(ctx, p, true);
    fill_marked(ctx);
  }
  for (const ModuleStrokes::Group& g : strokes.groups)
    wire(ctx, g.paths, s.color, g.alpha, g.width, g.glow, g.close);
  cairo_restore(ctx);
}

void Arena::draw_muzzle_flashes(cairo_t* ctx, const Ship& s, double x, double y, double heading) const {
  const ShipDesign& d = s.design();
  const Vec2 m = d.mount;
  const double bow = d.nose();
  auto L = [&](std::initializer_list<Vec2> pts) { return local_points(s, x, y, heading, pts); };

  if (s.fan_flash > 0) {
    const double phase = clamp(1 - s.fan_flash / FAN_FLASH_SECONDS, 0, 1);
    const double strength = pmath::pow(pmath::sin(PI * phase), 0.7);
    const double r = 8 + 20 * ease(phase);
    std::vector<Points> petals;
    for (double phi : {-0.36, 0.0, 0.36})
      petals.push_back(L({{bow + r * pmath::cos(phi - 0.1), r * pmath::sin(phi - 0.1)},
                          {bow + (r + 5) * pmath::cos(phi), (r + 5) * pmath::sin(phi)},
                          {bow + r * pmath::cos(phi + 0.1), r * pmath::sin(phi + 0.1)}}));
    wire(ctx, petals, s.color, 0.52 * strength, 1.0, true);
  }

  struct Source {
    Vec2 at;
    double f, size;
  };
  std::vector<Source> sources;
  if (s.muzzle_flash > 0) sources.push_back({{bow + 1, 0}, s.muzzle_flash / MUZZLE_FLASH_SECONDS, 4});
  if (s.lance_flash > 0) {
    const double po = s.power_mix[0];
    for (double sd : {-1.0, 1.0})
      sources.push_back(
          {{LANCE_RAIL_TIP + LANCE_RAIL_REACH * po, sd * (LANCE_RAIL_Y + LANCE_RAIL_SPREAD * po)},
           s.lance_flash / LANCE_FLASH_SECONDS,
           6});
  }
  if (s.swarm_flash > 0)
    for (double sd : {-1.0, 1.0})
      sources.push_back({{m.x + 8, m.y * sd}, s.swarm_flash / SWARM_FLASH_SECONDS, 3});
  // A flash starts at full size and shrinks to half while it fades.
  for (const Source& src : sources) {
    const double len = src.size * (0.5 + 0.5 * ease(src.f));
    const Vec2 p = src.at;
    const Points spark[] = {L({{p.x - 1, p.y},
                               {p.x + 0.4 * len, p.y - 0.45 * len},
                               {p.x + len, p.y},
                               {p.x + 0.4 * len, p.y + 0.45 * len}})};
    wire(ctx, spark, s.color, 0.6 * ease(src.f), 0.8, true, true);
  }
}

// Draws the shield as six separate edges of a hexagon around the ship, with an impact ripple on
// top. An aegis_mix above 0.01 keeps the ring visible even with the shield empty.
void Arena::draw_shield(cairo_t* ctx, const Ship& s, double x, double y, double heading, double t) const {
  const double aegis_mix = s.power_mix[1];
  if (!(s.shield > 0.01 || s.shield_flash > 0 || aegis_mix > 0.01)) return;
  const double radius = scaled_extent(s, false) + 10;
  // The ring follows the heading with a sway of up to 0.07 radians; adding the id keeps ships from
  // swaying in step.
  const double phi = heading + 0.07 * pmath::sin(0.7 * t + s.id);
  Vec2 v[6];
  for (int i = 0; i < 6; ++i)
    v[i] = {x + pmath::cos(phi + i * TAU / 6) * radius, y + pmath::sin(phi + i * TAU / 6) * radius};
  // Fill level times a ceiling that grows with the aegis level: half full at level 2 gives 0.5 *
  // 0.75 = 0.375. The level indexes SHIELD_CAPACITY unchecked, so it must stay within that table.
  const double strength = clamp(s.shield / SHIELD_CAPACITY[s.aegis], 0, 1) * (0.5 + 0.125 * s.aegis);
  auto toward = [&](Vec2 p, double f) { return Vec2{x + (p.x - x) * f, y + (p.y - y) * f}; };
  // Edges of equal look share a stroke: they never touch, so the picture is the
  // same as stroking them one by one, at a fraction of the cost.
  struct Group {
    double alpha;
    bool glow;
    std::vector<Points> paths;
  };
  std::vector<Group> edges, brackets;
  auto add = [](std::vector<Group>& groups, double alpha, bool glow, Points p) {
    for (Group& g : groups)
      if (g.alpha == alpha && g.glow == glow) {
        g.paths.push_back(std::move(p));
        return;
      }
    groups.push_back({alpha, glow, {std::move(p)}});
  };
  std::vector<Points> lit;
  std::vector<double> lit_alpha;
  for (int i = 0; i < 6; ++i) {
    const Vec2 p = v[i], q = v[(i + 1) % 6];
    // Direction the edge's middle faces. The fourth power below keeps the light narrow: an edge
    // square to the hit gets 1, its neighbours 60 degrees away 0.0625, and edges facing away 0. At
    // full flash those neighbours get a faint fill but no glow.
    const double mu = phi + (i + 0.5) * TAU / 6;
    // Edges facing the last hit light up.
    const double hit =
        ease(s.shield_flash / 0.42) * pmath::pow(std::max(0.0, pmath::cos(mu - s.shield_angle)), 4);
    // Trimming 8% off each end keeps neighbouring edges apart, which the grouping above depends
    // on. At radius 50 an edge is 42 long with 4 cut at each corner.
    const Vec2 p1{lerp(p.x, q.x, 0.08), lerp(p.y, q.y, 0.08)};
    const Vec2 q1{lerp(p.x, q.x, 0.92), lerp(p.y, q.y, 0.92)};
    const Vec2 p2 = toward(p1, 0.93), q2 = toward(q1, 0.93);
    const double alpha = 0.055 + 0.22 * strength + 0.1 * aegis_mix + 0.65 * hit;
    add(edges, alpha, hit > 0.1, {p1, q1});
    if (aegis_mix > 0.01) add(brackets, alpha * 0.6 * aegis_mix, false, {p1, p2, q2, q1});
    if (hit > 0.05) {
      lit.push_back({p1, q1, q2, p2});
      lit_alpha.push_back(0.16 * hit);
    }
  }
  for (const Group& g : edges) wire(ctx, g.paths, s.color, g.alpha, 0.9, g.glow);
  for (const Group& g : brackets) wire(ctx, g.paths, s.color, g.alpha, 0.65);
  // Filled one at a time because each panel has its own opacity, held at the same index in
  // lit_alpha.
  for (std::size_t i = 0; i < lit.size(); ++i) fill(ctx, std::span(&lit[i], 1), s.color, lit_alpha[i]);
  // The ripple widens from the point of impact while it fades.
  if (s.shield_ripple > 0) {
    const double phase = 1 - s.shield_ripple / 0.42;
    const double half = 0.1 + 1.25 * phase;
    Points arc;
    for (int i = 0; i < 13; ++i) {
      // Thirteen points make twelve equal steps, with the seventh exactly at the angle of impact.
      // The half width grows from 0.1 to 1.35 radians.
      const double ang = s.shield_angle - half + 2 * half * i / 12;
      arc.push_back({x + pmath::cos(ang) * radius, y + pmath::sin(ang) * radius});
    }
    const Points one[] = {arc};
    wire(ctx, one, s.color, 0.5 * pmath::pow(1 - phase, 1.5), 0.85, true);
  }
}

void Arena::draw_player(cairo_t* ctx, const Ship& s, double a, double t) const {
  const Pose pose = position(s, a);
  const double x = pose.x, y = pose.y;
  const double r = scaled_extent(s, true) + 9;

  std::vector<Points> brackets;
  for (double sx : {-1.0, 1.0})
    for (double sy : {-1.0, 1.0}) {
      const double cx = x + sx * r, cy = y + sy * r;
      brackets.push_back({{cx - 9 * sx, cy}, {cx, cy}, {cx, cy - 9 * sy}});
    }
  wire(ctx, brackets, s.color, 0.5, 1.05, true);

  // Boost gauge, just under the top of the health bar.
  const Camera cam = drawn_camera(a);
  const double view_top = cam.y - h / (2 * cam.zoom);
  const double top = std::max(view_top + 10, y - r - 11) + 9;
  const double left = x - 26;
  cairo_set_source_rgba(ctx, 0, 0, 0, 0.88);
  cairo_rectangle(ctx, left - 12, top - 2, 67, 7.2);
  fill_marked(ctx);
  const Points track[] = {{{left, top}, {left + 52, top}, {left + 50, top + 3.2}, {left, top + 3.2}}};
  wire(ctx, track, s.color, 0.3, 0.7, false, true);
  cairo_save(ctx);
  path(ctx, track[0], true);
  cairo_clip(ctx);
  set_color(ctx, s.color, 0.65 + 0.25 * s.boost_mix);
  cairo_rectangle(ctx, left, top, 52 * s.boost_energy, 3.2);
  fill_marked(ctx);
  cairo_restore(ctx);
  std::vector<Points> chevrons;
  for (double dx : {0.0, 4.0})
    chevrons.push_back({{left - 10 + dx, top - 1}, {left - 7 + dx, top + 1.6}, {left - 10 + dx, top + 4.2}});
  wire(ctx, chevrons, s.color, 0.45 + 0.4 * s.boost_mix, 0.85);

  // Reticle at the pointer, drifting gently.
  const Vec2 p = pointer_world(true);
  const double z = std::max(0.01, cam.zoom);
  const double px = p.x + 3 / z * pmath::sin(0.19 * t), py = p.y + 3 / z * pmath::sin(0.23 * t);
  const std::vector<Points> reticle{{{px - 14, py}, {px - 8, py}},
                                    {{px + 8, py}, {px + 14, py}},
                                    {{px, py - 14}, {px, py - 8}},
                                    {{px, py + 8}, {px, py + 14}},
                                    {{px - 2, py}, {px, py - 2}, {px + 2, py}, {px, py + 2}, {px - 2, py}}};
  wire(ctx, reticle, s.color, 0.68, 1, true);
}

}  // namespace lumarch
