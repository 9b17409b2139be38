#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

namespace {

double distance(double ax, double ay, double bx, double by) {
  return pmath::hypot(bx - ax, by - ay);
}

int side_of(int id) {
  return id % 2 != 0 ? 1 : -1;
}

struct Steer {
  double x = 0, y = 0;
  void add(double dx, double dy) {
    x += dx;
    y += dy;
  }
  void set(Vec2 v) {
    x = v.x;
    y = v.y;
  }
};

}  // namespace

void Arena::think(Ship& s, const ShipList& alive) {
  // 1. Enemies, fighters first and then the mothership.
  ShipList enemies;
  for (const auto& o : combatants(alive))
    if (o->alive && hostile(s.id, o->id)) enemies.push_back(o);

  // 2-3. Keep the current target, or choose again.
  s.retarget -= THINK_INTERVAL;
  Ship* t = find_ship(enemies, s.target);
  if (!t || s.retarget <= 0) {
    std::vector<double> priority;
    for (const auto& o : enemies) {
      const double threat = o->overdrive + o->aegis + o->swarm + o->spread + 2.0 * o->void_crown;
      const double pressure = 1 + std::min(0.6, threat * 0.045 + o->kills * 0.012);
      priority.push_back(distance(s.x, s.y, o->x, o->y) / pressure);
    }
    std::vector<std::size_t> order(enemies.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return priority[a] < priority[b]; });
    if (order.size() > 3) order.resize(3);
    // A re-choice switches targets whenever it can.
    if (order.size() > 1) std::erase_if(order, [&](std::size_t i) { return enemies[i]->id == s.target; });
    t = nullptr;
    if (!order.empty()) {
      std::vector<double> weights;
      for (std::size_t i : order) weights.push_back(1 / (120 + priority[i]));
      t = enemies[order[rng.weighted(weights)]].get();
    }
    s.retarget = rng.uniform(4.5, 8);
    s.attack_time = s.attack_turn = s.close_time = 0;
  }

  Steer dir;
  if (t) {
    // 4. Pursuit with lead; far away, fighters split to both flanks of the target's path.
    s.target = t->id;
    const double d = distance(s.x, s.y, t->x, t->y);
    const double lead = clamp(d / (s.speed * 1.8), 0.25, 1.4);
    const Vec2 u = unit(t->vx, t->vy);
    const double flank = clamp((d - 190) * 0.28, 0, 90) * side_of(s.id);
    dir = {t->x + lead * t->vx - flank * u.y - s.x, t->y + lead * t->vy + flank * u.x - s.y};
    const double bearing = pmath::atan2(t->y - s.y, t->x - s.x);
    const double off = std::fabs(angle_delta(bearing, s.angle));
    s.throttle = d < 220 && off < 0.7 ? 0.85 : 1;

    if (time < s.escape_until) {
      dir = {s.waypoint_x - s.x, s.waypoint_y - s.y};
      s.throttle = 1.18;
      s.close_time = 0;
    } else {
      s.close_time = d < 155 ? s.close_time + THINK_INTERVAL : 0;
      s.attack_time += THINK_INTERVAL;
      s.attack_turn += std::fabs(s.omega) * THINK_INTERVAL;
      const bool passed = d < 135 && off > 1.05;
      if (passed || s.close_time > 0.85 || s.attack_time > 4.2 || s.attack_turn > 3.5) {
        break_away(s, *t);
        dir = {s.waypoint_x - s.x, s.waypoint_y - s.y};
      }
    }
  } else {
    // 5. Nobody to fight: drift after a slowly wandering point.
    s.target = -1;
    dir = {0.5 * w + 400 * pmath::cos(0.3 * time) - s.x, 0.5 * h + 160 * pmath::sin(0.4 * time) - s.y};
  }

  // 6. The steering vector, then the terms that bend it.
  Steer steer;
  steer.set(unit(dir.x, dir.y));

  // 7. Salvage.
  const Crystal* own = nullptr;
  const Crystal* nearest = nullptr;
  double own_d2 = 0, nearest_d2 = 0;
  for (const Crystal& c : crystals) {
    if (c.collector >= 0 || !available_crystal(s, c)) continue;
    const double d2 = (c.x - s.x) * (c.x - s.x) + (c.y - s.y) * (c.y - s.y);
    if (!nearest || d2 < nearest_d2) {
      nearest = &c;
      nearest_d2 = d2;
    }
    if ((c.killed_by == s.id || c.special) && (!own || d2 < own_d2)) {
      own = &c;
      own_d2 = d2;
    }
  }
  if (const Crystal* sought = own ? own : nearest) {
    const double dx = sought->x - s.x, dy = sought->y - s.y;
    const double dist = pmath::hypot(dx, dy);
    if (sought == own && dist > 0.85 * MAGNET_RADIUS) {
      steer.set(unit(dx, dy));
      s.throttle = 1.12;
    } else if (time >= s.escape_until && dist > MAGNET_RADIUS && dist < 260 &&
               std::fabs(angle_delta(pmath::atan2(dy, dx), s.angle)) < 1.3) {
      const Vec2 u = unit(dx, dy);
      steer = {0.65 * steer.x + 0.75 * u.x, 0.65 * steer.y + 0.75 * u.y};
    }
  }

  // 8. The mothership's hull and beam.
  if (boss_active()) {
    const Mothership& b = *mothership;
    const Points hull =
        boss_points(b, b.x + 1.05 * b.vx, b.y + 1.05 * b.vy, b.angle + 1.05 * b.omega, MOTHERSHIP_OUTLINE);
    const Clearance c = polygon_clearance(s.x + 1.05 * s.vx, s.y + 1.05 * s.vy, hull);
    if (c.gap < 165) {
      const double push = clamp((165 - c.gap) / 80, 0, 4.5);
      steer.add(c.nx * push, c.ny * push);
      s.throttle = std::max(s.throttle, 1.12);
      if (c.gap < 110 && s.escape_until < time + 0.2) {
        const int side = side_of(s.id);
        s.waypoint_x = clamp(s.x + 320 * c.nx - 140 * side * c.ny, 70, w - 70);
        s.waypoint_y = clamp(s.y + 320 * c.ny + 140 * side * c.nx, 65, h - 65);
        s.escape_until = time + 1.6;
        steer.set(unit(s.waypoint_x - s.x, s.waypoint_y - s.y));
        s.throttle = 1.18;
      }
    }
    if (b.beam_phase == BeamPhase::Charge && b.beam_elapsed > 0.5) {
      const Vec2 muzzle[] = {{158, 0}};
      const Vec2 start = boss_points(b, b.x, b.y, b.angle, muzzle)[0];
      const double ux = pmath::cos(b.beam_angle), uy = pmath::sin(b.beam_angle);
      const double rx = s.x - start.x, ry = s.y - start.y;
      const double along = rx * ux + ry * uy;
      const double across = -rx * uy + ry * ux;
      double spread = 0;
      for (double o : boss_beam_offsets(b)) spread = std::max(spread, std::fabs(o));
      if (along > 0 && along < 1350 && std::fabs(across) < 80 + along * pmath::sin(spread)) {
        const double k = (across >= 0 ? 1 : -1) * (0.9 + 0.25 * b.hunt_tier);
        steer.add(-uy * k, ux * k);
      }
    }
  }

  // 9. The border, closing in as a round drags on.
  const double inset = boss_active() ? 0 : ease((time - round_start - 55) / 60) * 0.25;
  const double left = w * inset + 80, right = w * (1 - inset) - 80, top = 78, bottom = h - 78;
  steer.add(3 * std::max(0.0, (left - s.x) / 95) - 3 * std::max(0.0, (s.x - right) / 95),
            3 * std::max(0.0, (top - s.y) / 75) - 3 * std::max(0.0, (s.y - bottom) / 75));

  // 10. Separation from neighbours.
  for (const auto& o : alive) {
    if (o.get() == &s) continue;
    const double d = distance(s.x, s.y, o->x, o->y);
    if (d > 0 && d < 70) {
      const Vec2 u = unit(s.x - o->x, s.y - o->y);
      steer.add(u.x * (1 - d / 70) * 1.2, u.y * (1 - d / 70) * 1.2);
    }
  }

  // 11. Off the path of incoming asteroids.
  for (const Asteroid& a : asteroids) {
    const double rx = s.x - a.x, ry = s.y - a.y;
    const double vx = s.vx - a.vx, vy = s.vy - a.vy;
    const double rv = rx * vx + ry * vy;
    const double soon = clamp(-rv / (vx * vx + vy * vy + 1), 0, 1.6);
    const double miss = pmath::hypot(rx + soon * vx, ry + soon * vy);
    const double reach = 1.05 * a.radius + 50;
    if (rx * a.vx + ry * a.vy > 0 && rv < 0 && miss < reach) {
      const Vec2 u = unit(a.vx, a.vy);
      const double k = (-rx * u.y + ry * u.x >= 0 ? 1 : -1) * 2.6 * (1 - miss / reach);
      steer.add(-u.y * k, u.x * k);
    }
  }

  // 12. Sidestep bolts about to pass close by (two at most).
  int dodges = 0;
  for (const Bolt& b : bolts) {
    if (!hostile(b.owner, s.id)) continue;
    const double rx = b.x - s.x, ry = b.y - s.y;
    const double vx = b.vx - s.vx, vy = b.vy - s.vy;
    const double soon = -(rx * vx + ry * vy) / (vx * vx + vy * vy + 1);
    if (soon > 0.06 && soon < 0.45 && pmath::hypot(rx + soon * vx, ry + soon * vy) < 29) {
      const double side = rx * s.vy - ry * s.vx > 0 ? 1 : -1;
      steer.add(-0.7 * side * pmath::sin(s.angle), 0.7 * side * pmath::cos(s.angle));
      if (++dodges == 2) break;
    }
  }

  // 13. The wish becomes the command.
  s.command = pmath::atan2(steer.y, steer.x);
}

void Arena::break_away(Ship& s, const Ship& t) {
  static constexpr double OFFSETS[] = {0, 0.65, -0.65, 1.3, -1.3};
  double best_score = 0, best_x = 0, best_y = 0;
  bool first = true;
  for (double off : OFFSETS) {
    const double x = clamp(s.x + 390 * pmath::cos(s.angle + off), 90, w - 90);
    const double y = clamp(s.y + 390 * pmath::sin(s.angle + off), 80, h - 80);
    const double score = distance(x, y, t.x, t.y) + 0.45 * distance(x, y, s.x, s.y) - 70 * std::fabs(off);
    const bool better =
        score > best_score || (score == best_score && (x > best_x || (x == best_x && y > best_y)));
    if (first || better) {
      best_score = score;
      best_x = x;
      best_y = y;
      first = false;
    }
  }
  s.waypoint_x = best_x;
  s.waypoint_y = best_y;
  s.escape_until = time + 1.9 + (s.id % 4) * 0.13;
  s.attack_time = s.attack_turn = s.close_time = 0;
  s.throttle = 1.18;
  stats.breakaways += 1;
}

double Arena::firing_angle(const Ship& s, const Ship& target, double p) const {
  const double rx = target.x - s.x, ry = target.y - s.y;
  // Shots carry 30 % of the shooter's velocity.
  const double vx = target.vx - 0.3 * s.vx, vy = target.vy - 0.3 * s.vy;
  const double a = vx * vx + vy * vy - p * p;
  const double b = 2 * (rx * vx + ry * vy);
  const double c = rx * rx + ry * ry;
  const double disc = b * b - 4 * a * c;
  double tau = 0;
  if (disc >= 0 && std::fabs(a) > 0.000000001) {
    const double root = std::sqrt(disc);
    const double t1 = (-b - root) / (2 * a), t2 = (-b + root) / (2 * a);
    double best = -1;
    for (double t : {t1, t2})
      if (t > 0 && (best < 0 || t < best)) best = t;
    if (best > 0) tau = std::min(best, 1.65);
  }
  return pmath::atan2(ry + tau * vy, rx + tau * vx);
}

}  // namespace lumarch
