/*
 * Runs the loot on the field. A step ages every crystal, checks that its collector can still use
 * it, otherwise looks for the nearest ship with a claim, and then either pulls the crystal in or
 * lets it drift. The collector is held as an id and looked up again on every step, so a lost or
 * maxed-out ship releases its crystal. A finished pull raises the ship's rank and marks the
 * crystal spent, and spent crystals are erased only after the loop, which keeps its indices valid.
 */
#include <cmath>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

// The reference points into the crystals container, so finish with it before anything else is
// added or erased. A colour is drawn from rng only when none is given, so passing one also changes
// how far the stream advances.
Crystal& Arena::add_crystal(double x, double y, std::optional<Color> color, bool special) {
  const double a = rng.uniform(0, TAU);
  const Color c = color ? *color : rng.choice(COLORS);
  Crystal& crystal = crystals.emplace_back(x, y, pmath::cos(a) * 18, pmath::sin(a) * 18, c, special);
  crystal.life = special ? 90 : 36;
  return crystal;
}

bool Arena::can_collect(const Ship& s, const Crystal& c) const {
  if (!s.alive) return false;
  const int rank = c.special ? s.void_crown : s.power_rank(c.kind);
  return rank < 4;
}

bool Arena::available_crystal(const Ship& s, const Crystal& c) const {
  if (c.life <= 0 || !can_collect(s, c)) return false;
  // The ship that made the kill has first claim while it can still use it.
  if (c.killed_by != -1 && c.killed_by != s.id && time < c.priority_until) {
    // A killer that is dead or already at rank 4 cannot collect, so its claim lapses early and the
    // others may take the crystal.
    for (const auto& other : ships)
      if (other->id == c.killed_by) return !can_collect(*other, c);
  }
  return true;
}

void Arena::update_crystals(const ShipList& alive, double dt) {
  for (std::size_t i = 0; i < crystals.size(); ++i) {
    Crystal& c = crystals[i];
    c.px = c.x;
    c.py = c.y;
    c.age += dt;
    c.life -= dt;
    if (c.life <= 0) continue;  // gone, even in mid-pull

    Ship* collector = c.collector >= 0 ? find_ship(alive, c.collector) : nullptr;
    if (c.collector >= 0 && (!collector || !can_collect(*collector, c))) {
      // Released: it stops where it is.
      c.collector = -1;
      c.pull_age = 0;
      c.vx = c.vy = 0;
      collector = nullptr;
    }
    if (c.collector < 0) {
      Ship* nearest = nullptr;
      double best = 0;
      for (const auto& s : alive) {
        if (!available_crystal(*s, c)) continue;
        const double d2 = (s->x - c.x) * (s->x - c.x) + (s->y - c.y) * (s->y - c.y);
        // The null test must come first: best starts at 0, which no real distance would beat.
        if (!nearest || d2 < best) {
          nearest = s.get();
          best = d2;
        }
      }
      const double distance = std::sqrt(best);
      if (nearest && distance < MAGNET_RADIUS) {
        c.collector = nearest->id;
        c.pull_age = 0;
        // The pull takes distance / 650 seconds within limits: 130 units take 0.2 s, anything
        // under 84.5 takes 0.13 s.
        c.pull_duration = clamp(distance / 650, 0.13, 0.26);
        c.start_x = c.x;
        c.start_y = c.y;
        stats.magnetic_captures += 1;
        collector = nearest;
      }
    }
    if (collector) {
      // Pulled onto the collector wherever it goes, landing exactly on it.
      c.pull_age += dt;
      const double phase = clamp(c.pull_age / c.pull_duration, 0, 1);
      c.x = c.start_x + (collector->x - c.start_x) * ease(phase);
      c.y = c.start_y + (collector->y - c.start_y) * ease(phase);
      if (phase >= 1) absorb_crystal(*collector, crystals[i]);
    } else {
      const double drag = pmath::exp(-0.35 * dt);
      c.vx *= drag;
      c.vy *= drag;
      c.x += c.vx * dt;
      c.y += c.vy * dt;
    }
  }
  std::erase_if(crystals, [](const Crystal& c) { return c.life <= 0; });
}

void Arena::absorb_crystal(Ship& s, Crystal& c) {
  int& rank = c.special ? s.void_crown : s.power_rank(c.kind);
  if (!s.alive || rank >= 4) return;
  const int new_rank = ++rank;
  // The guard above leaves new_rank between 1 and 4, hence the shift to a zero-based slot.
  stats.power_levels[new_rank - 1] += 1;
  s.xp += 1.5;
  const double full = max_hull(s.level);
  if (s.hp < full) s.hp = std::min(full, s.hp + 1);
  s.absorb = ABSORB_SECONDS;
  s.absorb_angle = s.angle;
  s.absorb_color = c.color;
  if (!c.special) s.rank_glow[c.kind] = 1;

  if (c.special) {
    s.rift_clock = 0.3;
    s.hp = full;
    s.shield = std::min(SHIELD_CAPACITY[s.aegis], s.shield + 8);
    stats.crowns += 1;
  } else {
    switch (c.kind) {
      case 0:
        s.lance_clock = std::min(s.lance_clock, 0.08);
        stats.overdrives += 1;
        break;
      case 1:
        s.shield = std::min(SHIELD_CAPACITY[new_rank], s.shield + 6 + 2 * new_rank);
        // Heals up to 2 + new_rank without passing full: at rank 2 with 3 points missing it adds
        // 3, not 4. The outer max keeps a hull already above full from being lowered.
        s.hp += std::max(0.0, std::min(2.0 + new_rank, full - s.hp));
        shield_pulse(s);
        stats.shields += 1;
        break;
      case 2:
        s.rocket = std::min(s.rocket, 0.1);
        stats.swarms += 1;
        break;
      default:
        s.fan_clock = std::min(s.fan_clock, 0.15);
        stats.fans += 1;
        break;
    }
  }
  stats.pickups += 1;
  note_sound(SoundKind::Pickup, s);
  if (c.killed_by == s.id) stats.own_pickups += 1;
  c.life = -1;
}

}  // namespace lumarch
