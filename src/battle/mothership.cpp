#include <cmath>

#include "battle/arena.hpp"

namespace lumarch {

namespace {

double boss_scale(const Mothership& m) { return 1 + 0.1 * m.hunt_tier; }

struct Disc {
  double x, y, r;
};
// The mothership's hit discs in its own frame, before the tier's scale.
constexpr Disc BOSS_DISCS[] = {{0, 0, 83}, {105, 0, 49}, {-50, -84, 52}, {-50, 84, 52}, {-132, 0, 42}};

// Swept test of the bolt's movement this step against one disc (strict).
bool segment_touches(const Bolt& b, double cx, double cy, double r) {
  const double dx = b.x - b.px, dy = b.y - b.py;
  const double t = clamp(((cx - b.px) * dx + (cy - b.py) * dy) / (dx * dx + dy * dy + 1e-9), 0, 1);
  const double ex = b.px + dx * t - cx, ey = b.py + dy * t - cy;
  return ex * ex + ey * ey < r * r;
}

}  // namespace

Points Arena::boss_points(const Mothership& m, double x, double y, double angle,
                          std::span<const Vec2> points) const {
  const double s = boss_scale(m), c = std::cos(angle), si = std::sin(angle);
  Points out;
  out.reserve(points.size());
  for (const Vec2& p : points) out.push_back({x + (p.x * c - p.y * si) * s, y + (p.x * si + p.y * c) * s});
  return out;
}

std::vector<double> Arena::boss_beam_offsets(const Mothership& m) const {
  switch (m.hunt_tier) {
    case 0: return {0};
    case 1: return {-0.09, 0.09};
    default: return {-0.14, 0, 0.14};
  }
}

bool Arena::bolt_hits(const Bolt& bolt, const Ship& ship) const {
  if (mothership && &ship == mothership.get()) {
    const Mothership& m = *mothership;
    const double s = boss_scale(m), c = std::cos(m.angle), si = std::sin(m.angle);
    for (const Disc& d : BOSS_DISCS) {
      const double cx = m.x + (d.x * c - d.y * si) * s;
      const double cy = m.y + (d.x * si + d.y * c) * s;
      if (segment_touches(bolt, cx, cy, d.r * s)) return true;
    }
    return false;
  }
  return segment_touches(bolt, ship.x, ship.y, 23 + 2 * ship.morph);
}

// The mothership is never summoned yet, so there is nothing to run.
void Arena::update_mothership(const ShipList&, double) {}

}  // namespace lumarch
