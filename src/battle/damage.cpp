/*
 * Turns hits into lost shield and hull, and deaths into wreckage, score and loot. Shield pulses
 * and contact with the mothership's hull both end in the same damage routine, which spends the
 * shield first and calls the death routine once the hull reaches zero. Clearing the alive flag
 * there makes further damage to that ship return early. Sparks and hull shards draw from fx_rng,
 * while fragments and crystals draw from rng and the drop decision from loot_rng, so cosmetic
 * changes to the first group leave the other streams untouched.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

// Finds the closest point on the outline and an even-odd inside test in one pass. The gap is
// negative inside, and the normal points outward on both sides. In a square from (0, 0) to (10,
// 10), the point (5, 8) gives gap -2, normal (0, 1) and nearest point (5, 10). An empty polygon
// gives an infinite gap.
Clearance polygon_clearance(double x, double y, std::span<const Vec2> polygon) {
  double best = std::numeric_limits<double>::infinity();
  Vec2 nearest{0, 0};
  bool inside = false;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 p = polygon[i];
    const Vec2 q = polygon[(i + 1) % n];
    const double ex = q.x - p.x, ey = q.y - p.y;
    // The tiny term keeps two coinciding corners from dividing by zero; the clamp keeps the point
    // on the edge.
    const double t = clamp(((x - p.x) * ex + (y - p.y) * ey) / (ex * ex + ey * ey + 1e-12), 0, 1);
    const Vec2 e{p.x + t * ex, p.y + t * ey};
    const double d2 = (x - e.x) * (x - e.x) + (y - e.y) * (y - e.y);
    if (d2 < best) {
      best = d2;
      nearest = e;
    }
    // Level edges fail the first test, so the division never sees equal y values. A corner at
    // exactly y counts as above for neither edge, so a crossing there is not counted twice.
    if ((p.y > y) != (q.y > y) && x < ex * (y - p.y) / (q.y - p.y) + p.x) inside = !inside;
  }
  const double distance = std::sqrt(best);
  const Vec2 normal = inside ? unit(nearest.x - x, nearest.y - y) : unit(x - nearest.x, y - nearest.y);
  return {inside ? -distance : distance, normal.x, normal.y, nearest.x, nearest.y};
}

void Arena::damage_ship(Ship& s, double damage, Ship* owner, double angle) {
  if (!s.alive || (owner && !hostile(owner->id, s.id))) return;
  const bool boss = is_boss(s);
  // Scaled before the shield takes its share, so both layers lose more: 4 becomes 5.4.
  if (boss && mothership->recovery > 0) damage *= 1.35;  // a recovering mothership is exposed

  const double absorbed = std::min(s.shield, damage);
  s.shield -= absorbed;
  s.recharge_delay = boss ? 3.2 : 1.8;  // even an empty shield restarts its delay
  if (absorbed != 0) {
    s.shield_flash = 0.42;
    s.shield_ripple = 0.42;
    s.shield_angle = angle;
    stats.shield_absorbed += absorbed;
  }
  s.hp -= damage - absorbed;
  s.hit = 0.42;

  // Sparks and sounds at most every 0.09 s per ship.
  if (s.impact_clock <= 0) {
    note_sound(absorbed >= damage ? SoundKind::Shield : SoundKind::Hit, s, owner);
    const double reach = boss ? 82 : 25 + 2 * s.morph;
    add_impact(s.x + pmath::cos(angle) * reach, s.y + pmath::sin(angle) * reach, angle, s.color, damage > 3);
    s.impact_clock = 0.09;
  }
  stats.hits += 1;
  // The cap of 0.5 is reached at 3.125 damage. A dead owner earns nothing here, though destroy
  // still credits it with the kill.
  if (owner && owner->alive) owner->xp += std::min(0.5, 0.16 * damage);
  if (s.hp <= 0) destroy(s, owner);
}

void Arena::destroy(Ship& s, Ship* owner) {
  if (!s.alive) return;
  const bool boss = is_boss(s);
  note_sound(boss ? SoundKind::BossDown : SoundKind::Explosion, s, owner);
  s.alive = false;
  break_hull(s);
  if (!s.trail.empty()) fading_trails.push_back({{s.trail.begin(), s.trail.end()}, s.color, time});
  stats.kills += 1;
  refresh_factions();

  if (boss) {
    stats.mothership_kills += 1;
    // Only a living challenger with at least six rounds behind it is credited.
    for (const auto& f : ships)
      if (f->alive && f->id == mothership->challenger_id) {
        if (f->rounds_survived >= 6) f->boss_victories += 1;
        break;
      }
    collapses.push_back({s.x, s.y, time, s.angle});
    // The fight goes on among the fighters: a fresh round clock and fresh plans.
    round_start = time;
    for (const auto& f : ships) {
      f->think = 0;
      f->retarget = 0;
      f->escape_until = 0;
    }
    rings.push_back({s.x, s.y, time, 2.8, PURPLE, 180});
    // Born in the future: draw_rings skips a ring until its time comes, which staggers the three
    // bursts.
    rings.push_back({s.x, s.y, time + 0.18, 2.8, PURPLE, 300});
    rings.push_back({s.x, s.y, time + 0.4, 2.8, PURPLE, 420});
    victory.reset();
    victory_at.reset();
  }
  if (owner) {
    owner->kills += 1;
    owner->xp += 3;
  }
  rings.push_back({s.x, s.y, time, 1.15, s.color, 85});
  // Each fragment takes five draws from rng, so changing the counts or the order shifts every
  // later result of that stream.
  for (int i = 0, n = boss ? 18 : 7; i < n; ++i) {
    const double a = rng.uniform(0, TAU);
    const double speed = rng.uniform(40, 160);
    const double spin = rng.uniform(-3, 3);
    const double life = rng.uniform(1.0, 2.4);
    const double size = rng.uniform(5, 17);
    fragments.push_back({s.x, s.y, pmath::cos(a) * speed + 0.4 * s.vx, pmath::sin(a) * speed + 0.4 * s.vy, a,
                         spin, time, life, s.color, size});
  }

  // Exactly one draw from the loot stream per death, whatever the cause.
  stats.drop_events += 1;
  if (loot_rng.random() < DROP_CHANCE) {
    Crystal& c = add_crystal(s.x, s.y, boss ? PURPLE : s.color, boss);
    const double a = rng.uniform(0, TAU);
    // Replaces the slower drift that add_crystal chose, though its draw from rng has still been
    // made.
    c.vx = pmath::cos(a) * 28 + 0.08 * s.vx;
    c.vy = pmath::sin(a) * 28 + 0.08 * s.vy;
    // With no owner, a mothership as killer or a special crystal, no claim is set and any ship
    // able to use it may go for it.
    if (owner && !is_boss(*owner) && !c.special) {
      // The killer has first claim for a while and goes for it at once.
      c.killed_by = owner->id;
      c.priority_until = time + 8;
      owner->think = 0;
    }
    stats.death_drops += 1;
  } else {
    stats.dry_deaths += 1;
  }
}

void Arena::shield_pulse(Ship& s) {
  note_sound(SoundKind::Shield, s);
  Pulse p;
  p.x = s.x;
  p.y = s.y;
  p.owner = s.id;
  p.born = time;
  // Radius and damage are fixed at birth, so a later change of rank does not alter a pulse under
  // way.
  p.radius = PULSE_RADIUS[s.aegis];
  p.damage = PULSE_DAMAGE[s.aegis];
  pulses.push_back(p);
  s.pulse_clock = PULSE_COOLDOWN[s.aegis];
  s.shield_flash = 0.42;
  stats.pulses += 1;
}

void Arena::update_pulses(const ShipList& alive, double) {
  const ShipList fighting = combatants(alive);
  for (Pulse& p : pulses) {
    const double phase = clamp((time - p.born) / PULSE_SECONDS, 0, 1);
    // Grows evenly from 20: a pulse with radius 120 reaches 70 at half its time.
    const double radius = 20 + (p.radius - 20) * phase;
    for (Bolt& b : bolts) {
      if (b.life <= 0 || !hostile(b.owner, p.owner)) continue;
      if (pmath::hypot(b.x - p.x, b.y - p.y) < radius) {
        b.life = -1;
        stats.cleared_shots += 1;
      }
    }
    // May be null once the owner has gone. The pulse still hurts, because hostility is checked by
    // id below, but nobody is credited.
    Ship* owner = find_ship(fighting, p.owner);
    for (const auto& c : fighting) {
      // An earlier pulse in this step may have killed a ship still on the list, so alive is
      // checked again. The struck set limits a pulse to one hit per ship.
      if (!c->alive || !hostile(p.owner, c->id) || p.struck.contains(c->id)) continue;
      const double reach = radius + (is_boss(*c) ? 90 : 0);  // the mothership is a big target
      if (pmath::hypot(c->x - p.x, c->y - p.y) >= reach) continue;
      damage_ship(*c, p.damage, owner, pmath::atan2(p.y - c->y, p.x - c->x));
      p.struck.insert(c->id);
    }
  }
  // Erased after the hits, so a pulse acts once at full radius before it goes.
  std::erase_if(pulses, [this](const Pulse& p) { return time - p.born >= PULSE_SECONDS; });
}

void Arena::update_hull_contacts(const ShipList& alive) {
  if (!boss_active()) return;
  Mothership& m = *mothership;
  const Points hull = boss_points(m, m.x, m.y, m.angle, MOTHERSHIP_OUTLINE);
  // A cheap reject before the outline test, widening with the tier: 312 units at tier 2.
  const double near = 260 * (1 + 0.1 * m.hunt_tier);
  for (const auto& fp : alive) {
    Ship& f = *fp;
    if (!f.alive || pmath::hypot(f.x - m.x, f.y - m.y) > near) continue;
    const double contact = 23 + 2 * f.morph;
    const Clearance c = polygon_clearance(f.x, f.y, hull);
    if (c.gap >= contact) continue;
    // Pushed out on every step of contact.
    f.x = c.x + c.nx * (contact + 0.5);
    // Half a unit beyond contact, so the ship no longer counts as touching. The outward normal
    // makes this work from inside the hull too.
    f.y = c.y + c.ny * (contact + 0.5);
    // Speed towards the hull, zero when parting. It must be taken before the kick overwrites the
    // velocity. Closing at 100 gives a kick of 320 and 6.7 damage.
    const double closing = std::max(0.0, -((f.vx - m.vx) * c.nx + (f.vy - m.vy) * c.ny));
    if (f.contact_cooldown > 0) continue;
    // Kicked and hurt at most once per 0.85 s.
    const double kick = 220 + std::min(180.0, closing);
    f.vx = m.vx + c.nx * kick;
    f.vy = m.vy + c.ny * kick;
    f.command = pmath::atan2(c.ny, c.nx);
    f.think = 0.16;
    f.contact_cooldown = 0.85;
    damage_ship(f, 4.5 + std::min(4.5, 0.022 * closing), &m, pmath::atan2(-c.ny, -c.nx));
    stats.hull_contacts += 1;
    add_impact(c.x, c.y, pmath::atan2(c.ny, c.nx), f.color, true);
  }
}

void Arena::add_impact(double x, double y, double angle, Color color, bool heavy) {
  for (int i = 0, n = heavy ? 4 : 2; i < n; ++i) {
    const double dir = fx_rng.uniform(angle - 1.05, angle + 1.05);
    const double speed = fx_rng.uniform(35, 85) * (heavy ? 1.3 : 1);
    hit_sparks.push_back({x, y, pmath::cos(dir) * speed, pmath::sin(dir) * speed, time, color});
  }
  keep_newest(hit_sparks, HIT_SPARK_CAP);
}

void Arena::break_hull(const Ship& s) {
  const bool boss = is_boss(s);
  const Points outline = boss ? boss_points(*mothership, s.x, s.y, s.angle, MOTHERSHIP_OUTLINE)
                              : ship_points(s, s.x, s.y, s.angle);
  const double life = boss ? 2.8 : 1.4, speed = boss ? 58 : 38, width = boss ? 1.5 : 1;
  const std::size_t n = outline.size();
  // Steps by two so neighbouring triangles share a corner. Eight corners give four shards; with
  // nine, the fifth wraps round to corners 0 and 1.
  for (std::size_t i = 0; i < n; i += 2) {
    const Vec2 a = outline[i], b = outline[(i + 1) % n], c = outline[(i + 2) % n];
    const Vec2 centre{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3};
    const Vec2 u = unit(centre.x - s.x, centre.y - s.y);
    HullShard shard;
    // Stored relative to the shard's own centre, so drawing can spin it in place.
    shard.points = {Vec2{a.x - centre.x, a.y - centre.y}, Vec2{b.x - centre.x, b.y - centre.y},
                    Vec2{c.x - centre.x, c.y - centre.y}};
    shard.x = centre.x;
    shard.y = centre.y;
    shard.vx = 0.35 * s.vx + u.x * speed;
    shard.vy = 0.35 * s.vy + u.y * speed;
    shard.spin = fx_rng.uniform(-0.9, 0.9);
    shard.born = time;
    shard.life = life;
    shard.color = s.color;
    shard.width = width;
    hull_shards.push_back(shard);
  }
  keep_newest(hull_shards, HULL_SHARD_CAP);
}

}  // namespace lumarch
