/*
 * Places hull geometry in the world for a pose that the caller passes in, which need not be the
 * ship's current one. One helper scales, turns and shifts ship-frame points; the outline and the
 * engine ports both go through it, and the exhaust tips start from those ports.
 */
#include <cmath>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

Pose Arena::position(const Ship& s, double a) const {
  // Headings are never wrapped, so a plain blend is the right one.
  return {lerp(s.px, s.x, a), lerp(s.py, s.y, a), lerp(s.pa, s.angle, a)};
}

Points Arena::local_points(const Ship& s, double x, double y, double angle,
                           std::span<const Vec2> points) const {
  // Hulls grow with rank and narrow while turning.
  const double m = s.morph / 3;
  // At morph 3, m is 1: length scales by 1.18 * 1.13 = 1.3334 and, flying straight, width by 1.18
  // * 1.23 = 1.4514.
  const double sx = 1.18 * (1 + 0.13 * m);
  const double sy = 1.18 * (1 + 0.23 * m) * (1 - 0.1 * std::fabs(s.omega));
  const double c = pmath::cos(angle), si = pmath::sin(angle);
  Points out;
  out.reserve(points.size());
  for (const Vec2& p : points) {
    const double lx = p.x * sx, ly = p.y * sy;
    out.push_back({x + lx * c - ly * si, y + lx * si + ly * c});
  }
  return out;
}

Points Arena::ship_points(const Ship& s, double x, double y, double angle) const {
  return local_points(s, x, y, angle, s.design().outline);
}

Points Arena::engine_ports(const Ship& s, double x, double y, double angle) const {
  const Vec2 e = s.design().engine;
  // An off-axis port stands for a pair mirrored across the axis; y of 0 gives one port, matching
  // engine_count().
  if (e.y != 0) {
    const Vec2 ports[] = {e, {e.x, -e.y}};
    return local_points(s, x, y, angle, ports);
  }
  const Vec2 port[] = {{e.x, 0}};
  return local_points(s, x, y, angle, port);
}

Points Arena::engine_tips(const Ship& s, double x, double y, double angle, double t) const {
  // The id shifts the flicker's phase from ship to ship.
  const double thrust =
      11 + 2 * pmath::sin(14 * t + s.id) + 1.5 * s.morph + 15 * s.power_mix[0] + 17 * s.boost_mix;
  // In a turn the exhaust trails the heading.
  const double heading = angle - clamp(0.16 * s.omega, -0.36, 0.36);
  Points tips = engine_ports(s, x, y, angle);
  for (Vec2& p : tips) {
    p.x -= thrust * pmath::cos(heading);
    p.y -= thrust * pmath::sin(heading);
  }
  return tips;
}

}  // namespace lumarch
