#include <cairo.h>

#include <cmath>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

namespace {

const Color PURPLE_HULL = COLORS[2];
const Color CYAN_LINE = COLORS[0];
const Color PINK_ARMS = COLORS[3];

}  // namespace

void Arena::draw_mothership(cairo_t* ctx, double a, double t) const {
  const Mothership& b = *mothership;
  const Pose pose = position(b, a);
  const double x = pose.x, y = pose.y, heading = pose.angle;
  const int tier = b.hunt_tier;
  const double A = std::max(0.0, b.age - STEP + a * STEP);
  const double T = 1.8 + 0.22 * tier;
  const double c = b.beam_phase == BeamPhase::Charge ? ease(b.beam_elapsed / T)
                   : b.beam_phase == BeamPhase::Fire ? 1
                                                     : 0;
  const double strength = clamp(b.hp / b.max_hp, 0, 1);

  // Frame points mapped to the world at the drawn pose.
  auto F = [&](std::initializer_list<Vec2> pts) {
    return boss_points(b, x, y, heading, std::span<const Vec2>(pts.begin(), pts.size()));
  };
  auto FP = [&](const std::vector<Vec2>& pts) { return boss_points(b, x, y, heading, pts); };
  auto one = [](Points p) { return std::vector<Points>{std::move(p)}; };

  // 1. The arrival gate closing in astern.
  if (A < 7.5) {
    const double envelope = ease(A / 0.8) * ease((7.5 - A) / 2.5);
    for (int lane = 0; lane < 3; ++lane) {
      const double depth = 238 + 64 * lane - 45 * ease(A / 7.5), R = 130 + 30 * lane;
      wire(ctx,
           one(F({{-depth - 26, -0.55 * R},
                  {-depth, -R},
                  {-depth + 30, -0.55 * R},
                  {-depth + 39, 0},
                  {-depth + 30, 0.55 * R},
                  {-depth, R},
                  {-depth - 26, 0.55 * R}})),
           PURPLE_HULL, (0.21 - 0.04 * lane) * envelope, 1.1);
      std::vector<Points> braces;
      for (double s : {-1.0, 1.0}) braces.push_back(F({{-depth + 30, 0.55 * R * s}, {-172, 55 * s}}));
      wire(ctx, braces, CYAN_LINE, 0.075 * envelope, 0.8);
    }
  }

  // 2. The barrier shell, lit on the edges facing the last hit.
  const double barrier = clamp(b.shield / b.barrier_capacity, 0, 1);
  if (barrier > 0.001 || b.shield_flash > 0) {
    std::vector<Vec2> shell_frame;
    for (const Vec2& p : MOTHERSHIP_OUTLINE) shell_frame.push_back({p.x * 1.07, p.y * 1.08});
    const Points shell = FP(shell_frame);
    for (std::size_t i = 0; i < shell.size(); ++i) {
      const Vec2 p = shell[i], q = shell[(i + 1) % shell.size()];
      const double dir = pmath::atan2((p.y + q.y) / 2 - y, (p.x + q.x) / 2 - x);
      const double hit =
          ease(b.shield_flash / 0.42) * pmath::pow(std::max(0.0, pmath::cos(dir - b.shield_angle)), 6);
      wire(ctx,
           one({{lerp(p.x, q.x, 0.13), lerp(p.y, q.y, 0.13)}, {lerp(p.x, q.x, 0.87), lerp(p.y, q.y, 0.87)}}),
           PURPLE_HULL, 0.23 * barrier + 0.38 * hit, 0.9);
    }
  }

  // 3. The dark hull.
  const Points hull = FP(MOTHERSHIP_OUTLINE);
  cairo_set_source_rgba(ctx, 0, 0, 0, 0.94);
  path(ctx, hull, true);
  cairo_fill(ctx);
  wire(ctx, one(hull), PURPLE_HULL, 0.82, 1.7, true, true);
  std::vector<Vec2> inset;
  for (const Vec2& p : MOTHERSHIP_OUTLINE) inset.push_back({p.x * 0.965, p.y * 0.955});
  wire(ctx, one(FP(inset)), PURPLE_HULL, 0.2, 1, false, true);

  // 4-5. Armour, trusses and ribs per side; jaws open with the charge; turret housings.
  std::vector<Points> panels, trusses;
  for (double s : {-1.0, 1.0}) {
    panels.push_back(F({{130, 30 * s},
                        {83, 39 * s},
                        {37, 80 * s},
                        {-28, 96 * s},
                        {-43, 126 * s},
                        {-109, 111 * s},
                        {-119, 69 * s},
                        {-59, 44 * s},
                        {-18, 38 * s}}));
    trusses.push_back(F({{159, 26 * s}, {83, 39 * s}}));
    trusses.push_back(F({{56, 91 * s}, {37, 80 * s}}));
    trusses.push_back(F({{-33, 151 * s}, {-43, 126 * s}}));
    trusses.push_back(F({{-119, 132 * s}, {-109, 111 * s}}));
    trusses.push_back(F({{-145, 88 * s}, {-119, 69 * s}}));
    trusses.push_back(F({{-169, 29 * s}, {-59, 44 * s}}));
    for (int i = 0; i < 6; ++i) {
      const double xx = -106 + 12 * i;
      trusses.push_back(F({{xx, 111 * s}, {xx + 5, 94 * s}, {xx + 12, 113 * s}}));
    }
    wire(ctx, one(F({{67, 18 * s}, {141, (17 + 8 * c) * s}, {170, (9 + 6 * c) * s}})), CYAN_LINE,
         0.55 + 0.18 * c, 1.2, true);
    wire(ctx, one(F({{-47, 112 * s}, {-36, 122 * s}, {-19, 116 * s}, {-15, 103 * s}, {-33, 99 * s}})),
         PINK_ARMS, 0.6, 1, true, true);
  }
  wire(ctx, panels, PURPLE_HULL, 0.3 + 0.18 * strength, 1, false, true);
  wire(ctx, trusses, PURPLE_HULL, 0.28, 1);

  // 6-7. Armour that comes with the tier.
  if (tier >= 1) {
    std::vector<Points> plates;
    for (double s : {-1.0, 1.0})
      plates.push_back(F({{25, 83 * s},
                          {-9, 102 * s},
                          {-37, 137 * s},
                          {-102, 122 * s},
                          {-117, 91 * s},
                          {-91, 104 * s},
                          {-46, 116 * s},
                          {-22, 94 * s}}));
    wire(ctx, plates, CYAN_LINE, 0.43, 1.1, true, true);
  }
  if (tier >= 2) {
    std::vector<Points> braces;
    for (double s : {-1.0, 1.0}) {
      for (double xx : {64.0, 91.0, 118.0})
        braces.push_back(F({{xx, 34 * s}, {xx + 13, 40 * s}, {xx + 29, 32 * s}}));
      braces.push_back(F({{-139, 67 * s}, {-116, 80 * s}, {-91, 69 * s}, {-66, 81 * s}}));
    }
    wire(ctx, braces, PINK_ARMS, 0.55, 1.1);
    std::vector<Vec2> ring;
    for (int i = 0; i < 12; ++i) {
      const double an = 0.065 * t + i * TAU / 12;
      ring.push_back({-6 + 72 * pmath::cos(an), 58 * pmath::sin(an)});
    }
    wire(ctx, one(FP(ring)), CYAN_LINE, 0.35, 1, false, true);
  }

  // 8. Tier chevrons at the stern.
  std::vector<Points> chevrons;
  for (int stripe = 0; stripe <= tier; ++stripe) {
    const double xx = -150 + 13 * stripe;
    chevrons.push_back(F({{xx - 5, -7}, {xx, 0}, {xx - 5, 7}}));
  }
  wire(ctx, chevrons, CYAN_LINE, 0.58, 1.2);

  // 9. Vents open under siege and in recovery.
  const double v = std::max(b.siege_mix, b.recovery_mix);
  if (v > 0.001) {
    std::vector<Points> vanes;
    for (double s : {-1.0, 1.0})
      for (int lane = 0; lane < 5; ++lane) {
        const double xx = -94 + 19 * lane, reach = (13 + 2 * lane) * v;
        vanes.push_back(
            F({{xx, 43 * s}, {xx - 8, (43 + reach) * s}, {xx + 3, (48 + reach) * s}, {xx + 10, 46 * s}}));
      }
    wire(ctx, vanes, PINK_ARMS, 0.48 * v, 1.0);
  }

  // 10. Keel.
  wire(ctx, std::vector<Points>{F({{-167, 0}, {-104, 0}, {-65, 0}}), F({{56, 0}, {156, 0}, {177, 0}})},
       CYAN_LINE, 0.5, 1.1);

  // 11. Three turning core polygons.
  struct Core {
    int n;
    double radius, rate;
    Color color;
    double alpha;
  };
  for (const Core& core : {Core{8, 56, 0.1, PURPLE_HULL, 0.6}, Core{6, 37, -0.17, CYAN_LINE, 0.65},
                           Core{3, 18, 0.28, PINK_ARMS, 0.7}}) {
    std::vector<Vec2> poly;
    for (int i = 0; i < core.n; ++i) {
      const double an = core.rate * t + i * TAU / core.n;
      poly.push_back({-6 + core.radius * pmath::cos(an), 0.8 * core.radius * pmath::sin(an)});
    }
    wire(ctx, one(FP(poly)), core.color, core.alpha, 1.15, true, true);
  }

  // 12. Recovery core.
  if (b.recovery_mix > 0.001) {
    std::vector<Vec2> arc;
    for (int i = 0; i < 8; ++i)
      arc.push_back({-6 + 66 * pmath::cos(i * TAU / 8), 53 * pmath::sin(i * TAU / 8)});
    wire(ctx, one(FP(arc)), CYAN_LINE, 0.42 * b.recovery_mix, 1.2);
  }

  // 13. Turrets tracking their targets.
  for (int k = 0; k < 2; ++k) {
    const double s = k == 0 ? -1 : 1;
    const Vec2 P = F({{-30, 112 * s}})[0];
    const double aim = lerp(b.previous_turrets[k], b.turret_angles[k], a);
    const Vec2 u{pmath::cos(aim), pmath::sin(aim)}, n{-u.y, u.x};
    std::vector<Points> rails;
    for (double r : {-2.6, 2.6})
      rails.push_back({{P.x + r * n.x, P.y + r * n.y}, {P.x + 23 * u.x + r * n.x, P.y + 23 * u.y + r * n.y}});
    wire(ctx, rails, PINK_ARMS, 0.68, 1.1);
    if (b.turret_flash > 0) {
      const double e = 7 * ease(b.turret_flash / 0.22);
      const Vec2 tip{P.x + 25 * u.x, P.y + 25 * u.y};
      wire(ctx, one({{tip.x + e * n.x, tip.y + e * n.y}, tip, {tip.x + e * u.x, tip.y + e * u.y}}), PINK_ARMS,
           0.5 * e / 7, 1);
    }
  }

  // 14. Engine flames, flickering and longer under siege.
  cairo_set_line_width(ctx, 1.4);
  for (double yy : {-55.0, -28.0, 0.0, 28.0, 55.0}) {
    const Points port = F({{-172, yy - 5}, {-164, yy}, {-172, yy + 5}});
    const Vec2 tip = F({{-221 - 5 * pmath::sin(2 * t + yy) - 18 * b.siege_mix, yy}})[0];
    cairo_pattern_t* g = cairo_pattern_create_linear(port[1].x, port[1].y, tip.x, tip.y);
    cairo_pattern_add_color_stop_rgba(g, 0, PURPLE_HULL.r, PURPLE_HULL.g, PURPLE_HULL.b, 0.65);
    cairo_pattern_add_color_stop_rgba(g, 0.4, CYAN_LINE.r, CYAN_LINE.g, CYAN_LINE.b, 0.45);
    cairo_pattern_add_color_stop_rgba(g, 1, CYAN_LINE.r, CYAN_LINE.g, CYAN_LINE.b, 0);
    cairo_set_source(ctx, g);
    cairo_move_to(ctx, port[0].x, port[0].y);
    cairo_line_to(ctx, tip.x, tip.y);
    cairo_line_to(ctx, port[2].x, port[2].y);
    cairo_stroke(ctx);
    cairo_pattern_destroy(g);
  }

  // 15. Interception rays stay where they were fired.
  for (const DefenseRay& r : b.defense_rays) {
    const double phase = clamp((t - r.born) / 0.28, 0, 1);
    const double envelope = ease(phase / 0.12) * ease((1 - phase) / 0.88);
    wire(ctx, one({{r.x0, r.y0}, {r.x1, r.y1}}), CYAN_LINE, 0.52 * envelope, 0.85);
  }

  // 16. Seeker bays swell before a launch.
  const double ready = ease(1 - clamp(b.seeker_clock / 0.9, 0, 1));
  if (ready > 0) {
    std::vector<Points> bays;
    for (double s : {-1.0, 1.0})
      bays.push_back(F({{-91, 105 * s}, {-80, (112 + 5 * ready) * s}, {-68, 105 * s}}));
    wire(ctx, bays, PURPLE_HULL, 0.55 * ready, 1.3, true);
  }

  // 17. Cracks spread as the hull falls, alternating sides and moving forward in pairs.
  for (int i = 0; i < 6; ++i) {
    const double damage = ease((1 - strength) * 6 - i);
    if (damage <= 0) continue;
    const double s = i % 2 ? 1 : -1, xx = -100 + 48 * (i / 2);
    wire(ctx, one(F({{xx, 49 * s}, {xx + 13, 67 * s}, {xx + 5, 78 * s}, {xx + 23, 95 * s}})), PINK_ARMS,
         0.6 * damage, 1.1);
  }

  // 18. The beam: aiming lines and a contracting hexagon while charging, three layers while firing.
  if (b.beam_phase != BeamPhase::Idle) {
    const double beta = lerp(b.previous_beam_angle, b.beam_angle, a);
    const Vec2 origin = F({{158, 0}})[0];
    const double e = std::max(0.0, b.beam_elapsed - STEP + a * STEP);
    auto rays = [&](double length) {
      std::vector<Points> out;
      for (double off : boss_beam_offsets(b))
        out.push_back(
            {origin,
             {origin.x + pmath::cos(beta + off) * length, origin.y + pmath::sin(beta + off) * length}});
      return out;
    };
    if (b.beam_phase == BeamPhase::Charge) {
      wire(ctx, rays(1350), PINK_ARMS, 0.08 + 0.15 * ease(e / T), 0.8);
      const double r = 7 + 16 * (1 - ease(e / T));
      Points hex;
      for (int i = 0; i < 6; ++i)
        hex.push_back({origin.x + r * pmath::cos(i * TAU / 6), origin.y + r * pmath::sin(i * TAU / 6)});
      wire(ctx, one(hex), PINK_ARMS, 0.35 + 0.3 * c, 1.3, true, true);
    } else {
      const double envelope = ease(e / 0.09) * ease((0.6 - e) / 0.22);
      const auto beam = rays(1350 * ease(e / 0.09));
      wire(ctx, beam, PURPLE_HULL, 0.12 * envelope, 19);
      wire(ctx, beam, PINK_ARMS, 0.45 * envelope, 5);
      wire(ctx, beam, CYAN_LINE, 0.75 * envelope, 1.5);
    }
  }

  // 19. Health bar.
  draw_health_bar(ctx, b, x, y, a);
}

}  // namespace lumarch
