#include <algorithm>
#include <cmath>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

namespace {

constexpr std::size_t MAX_ROCKS = 5;

double dot(double ax, double ay, double bx, double by) {
  return ax * bx + ay * by;
}

// First root in [0, 1] of |p + d t|² = r², or a negative number.
double first_contact(double px, double py, double dx, double dy, double r) {
  const double a = dot(dx, dy, dx, dy);
  const double b = 2 * dot(px, py, dx, dy);
  const double c = dot(px, py, px, py) - r * r;
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return -1;
  const double t = (-b - std::sqrt(disc)) / (2 * a);
  return t >= 0 && t <= 1 ? t : -1;
}

}  // namespace

void Arena::update_asteroids(const ShipList& alive, double dt) {
  // A new wave only when the field is clear and quiet.
  if (asteroids.empty() && hazard_queue.empty() && time >= next_hazard_time &&
      rng.random() < 1 - pmath::exp(-HAZARD_RATE * dt))
    spawn_asteroid_wave();
  while (!hazard_queue.empty() && hazard_queue.front() <= time) {
    hazard_queue.erase(hazard_queue.begin());
    spawn_asteroid();
  }

  for (Asteroid& rock : asteroids) {
    rock.px = rock.x;
    rock.py = rock.y;
    rock.x += rock.vx * dt;
    rock.y += rock.vy * dt;
    rock.age += dt;
    // Rocks ignore shields and credit nobody; one rock may take several fighters.
    for (const auto& f : alive) {
      if (!f->alive || !asteroid_strikes_ship(rock, *f)) continue;
      destroy(*f, nullptr);
      stats.hazard_kills += 1;
    }
  }
  std::erase_if(asteroids, [this](const Asteroid& rock) {
    const double margin = rock.radius * 1.15 + 180;
    const bool inside = rock.x > -margin && rock.x < w + margin && rock.y > -margin && rock.y < h + margin;
    if (!inside) next_hazard_time = time + HAZARD_QUIET;
    return !inside;
  });
}

void Arena::spawn_asteroid_wave() {
  if (!asteroids.empty() || !hazard_queue.empty()) return;
  const long count = rng.integer(1, 5);
  spawn_asteroid();
  double due = time;
  for (long i = 1; i < count; ++i) {
    due += rng.uniform(0.65, 1.5);
    hazard_queue.push_back(due);
  }
  stats.hazard_waves += 1;
}

Asteroid* Arena::spawn_asteroid() {
  if (asteroids.size() >= MAX_ROCKS) return nullptr;
  const int size_class = static_cast<int>(rng.below(5));
  const double radius = rng.uniform(ASTEROID_SIZES[size_class].low, ASTEROID_SIZES[size_class].high);
  const int direction = static_cast<int>(rng.below(8));
  const double heading = direction * TAU / 8 + rng.uniform(-0.1, 0.1);
  const double ux = pmath::cos(heading), uy = pmath::sin(heading);
  const double ax = w * rng.uniform(0.1, 0.9);
  const double ay = h * rng.uniform(0.15, 0.85);

  // Back along the line from the aim point until the rock stands outside the world.
  const double margin = radius * 1.15 + 95;
  double back = INFINITY;
  if (std::fabs(ux) > 1e-8) back = std::min(back, ux > 0 ? (ax + margin) / ux : (w + margin - ax) / -ux);
  if (std::fabs(uy) > 1e-8) back = std::min(back, uy > 0 ? (ay + margin) / uy : (h + margin - ay) / -uy);

  const double speed = rng.uniform(ASTEROID_SPEEDS[size_class].low, ASTEROID_SPEEDS[size_class].high);
  const double spin = rng.uniform(-0.65, 0.65) / (1 + 0.65 * size_class);
  const double phase = rng.uniform(0, TAU);
  std::array<double, 9> shape;
  for (double& f : shape) f = rng.uniform(0.78, 1.08);

  Asteroid& rock = asteroids.emplace_back(ax - ux * back, ay - uy * back, ux * speed, uy * speed, radius,
                                          spin, phase, shape);
  rock.size_class = size_class;
  rock.direction_class = direction;
  stats.hazards_spawned += 1;
  stats.asteroid_sizes[size_class] += 1;
  stats.asteroid_directions[direction] += 1;
  return &rock;
}

Points Arena::asteroid_points(const Asteroid& rock, double x, double y, std::optional<double> age) const {
  const double a = rock.phase + age.value_or(rock.age) * rock.spin;
  Points out;
  out.reserve(9);
  for (int i = 0; i < 9; ++i) {
    const double ang = a + i * TAU / 9;
    // Squashed along the world's y axis after rotation.
    out.push_back({x + pmath::cos(ang) * rock.radius * rock.shape[i],
                   y + pmath::sin(ang) * rock.radius * rock.shape[i] * 0.83});
  }
  return out;
}

bool Arena::asteroid_strikes_ship(const Asteroid& rock, const Ship& ship) const {
  // In the rock's frame over the step just moved.
  const double rx = ship.px - rock.px, ry = ship.py - rock.py;
  const double dx = (ship.x - ship.px) - (rock.x - rock.px), dy = (ship.y - ship.py) - (rock.y - rock.py);
  const double disc = 22 + 2 * ship.morph;
  const double d2 = dot(dx, dy, dx, dy);

  // Broad test against the rock's bounding circle.
  const double reach = rock.radius * *std::max_element(rock.shape.begin(), rock.shape.end()) + disc;
  if (dot(rx, ry, rx, ry) > reach * reach) {
    if (d2 < 1e-12 || first_contact(rx, ry, dx, dy, reach) < 0) return false;
  }

  // Exact test against the outline: the earliest contact time.
  const Points outline = asteroid_points(rock);
  double earliest = INFINITY;
  bool inside = false;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const Vec2 p = outline[i], q = outline[(i + 1) % outline.size()];
    const double ex = q.x - p.x, ey = q.y - p.y, len2 = dot(ex, ey, ex, ey);
    // Already overlapping this edge at the start.
    const double t0 = clamp(dot(rx - p.x, ry - p.y, ex, ey) / len2, 0, 1);
    if (pmath::hypot(rx - (p.x + ex * t0), ry - (p.y + ey * t0)) <= disc) earliest = 0;
    if ((p.y > ry) != (q.y > ry) && rx < ex * (ry - p.y) / (q.y - p.y) + p.x) inside = !inside;
    // The disc reaching the edge's line while its centre projects onto the edge.
    const double len = std::sqrt(len2);
    const double nx = ey / len, ny = -ex / len;
    const double dn = dot(dx, dy, nx, ny);
    if (std::fabs(dn) > 1e-9) {
      const double s0 = dot(rx - p.x, ry - p.y, nx, ny);
      for (double side : {-disc, disc}) {
        const double t = (side - s0) / dn;
        if (t < 0 || t > 1) continue;
        const double proj = dot(rx + dx * t - p.x, ry + dy * t - p.y, ex, ey) / len2;
        if (proj >= 0 && proj <= 1) earliest = std::min(earliest, t);
      }
    }
    // Touching a corner.
    if (d2 > 1e-12) {
      const double t = first_contact(rx - p.x, ry - p.y, dx, dy, disc);
      if (t >= 0) earliest = std::min(earliest, t);
    }
  }
  if (inside) earliest = 0;
  if (!std::isfinite(earliest)) return false;

  // Only the rock's leading side, closing on the fighter, strikes.
  const double ox = rx + dx * earliest, oy = ry + dy * earliest;
  return dot(ox, oy, rock.vx, rock.vy) > 1e-6 && dot(ox, oy, rock.vx - ship.vx, rock.vy - ship.vy) > 1e-6;
}

}  // namespace lumarch
