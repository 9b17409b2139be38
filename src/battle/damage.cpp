#include <cmath>
#include <limits>

#include "battle/arena.hpp"

namespace lumarch {

Clearance polygon_clearance(double x, double y, std::span<const Vec2> polygon) {
  double best = std::numeric_limits<double>::infinity();
  Vec2 nearest{0, 0};
  bool inside = false;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 p = polygon[i];
    const Vec2 q = polygon[(i + 1) % n];
    const double ex = q.x - p.x, ey = q.y - p.y;
    const double t = clamp(((x - p.x) * ex + (y - p.y) * ey) / (ex * ex + ey * ey + 1e-12), 0, 1);
    const Vec2 e{p.x + t * ex, p.y + t * ey};
    const double d2 = (x - e.x) * (x - e.x) + (y - e.y) * (y - e.y);
    if (d2 < best) {
      best = d2;
      nearest = e;
    }
    if ((p.y > y) != (q.y > y) && x < ex * (y - p.y) / (q.y - p.y) + p.x) inside = !inside;
  }
  const double distance = std::sqrt(best);
  const Vec2 normal = inside ? unit(nearest.x - x, nearest.y - y) : unit(x - nearest.x, y - nearest.y);
  return {inside ? -distance : distance, normal.x, normal.y, nearest.x, nearest.y};
}

// Hits, shields and destruction are not modelled yet: ships take no damage.
void Arena::damage_ship(Ship&, double, Ship*, double) {}
void Arena::shield_pulse(Ship&) {}
void Arena::update_pulses(const ShipList&, double) {}
void Arena::update_hull_contacts(const ShipList&) {}

}  // namespace lumarch
