#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

namespace {

// Overdrive's factor on the gun interval by rank.
constexpr std::array<double, 5> GUN_INTERVAL_FACTOR{1, 0.82, 0.72, 0.62, 0.54};

// Shots carry 30 % of the shooter's velocity.
Vec2 with_carry(const Ship& s, double heading, double speed) {
  return {pmath::cos(heading) * speed + 0.3 * s.vx, pmath::sin(heading) * speed + 0.3 * s.vy};
}

}  // namespace

void Arena::shoot(Ship& s, double aim) {
  s.muzzle_flash = MUZZLE_FLASH_SECONDS;
  note_sound(SoundKind::Shot, s);
  const int shots = s.level >= 1 ? 2 : 1;
  const double spread = s.level >= 2 ? 0.045 : 0;
  // The guns swivel a little towards the aim.
  const double centre = s.angle + clamp(angle_delta(aim, s.angle), -0.34, 0.34);
  const double nose = s.design().nose();
  for (int i = 0; i < shots; ++i) {
    const double heading = centre + (i - (shots - 1) / 2.0) * spread;
    const double lateral = shots == 2 ? (i == 0 ? -4 : 4) : 0;
    const Vec2 muzzle = local_points(s, s.x, s.y, s.angle, {{nose + 1, lateral}})[0];
    const Vec2 v = with_carry(s, heading, 550);
    Bolt& b = bolts.emplace_back(muzzle.x, muzzle.y, v.x, v.y, s.id, s.color);
    b.damage = s.level >= 3 ? 0.85 : 0.65;
    stats.shots += 1;
  }
  s.fire = (s.level < 2 ? 0.36 : 0.24) * GUN_INTERVAL_FACTOR[s.overdrive];
  if (s.overdrive > 0) add_heat(s, 0.014 + shots * 0.0038 + s.overdrive * 0.003);
}

void Arena::fire_fan(Ship& s, double aim) {
  const int r = s.spread;
  if (r == 0) return;
  note_sound(SoundKind::Fan, s);
  const int n = 3 + 2 * r;
  const double centre = s.angle + clamp(angle_delta(aim, s.angle), -0.34, 0.34);
  const Vec2 muzzle = local_points(s, s.x, s.y, s.angle, {{s.design().nose() + 5, 0}})[0];
  const double half = (n - 1) / 2.0;
  for (int i = 0; i < n; ++i) {
    const double lane = i - half;
    const double speed = 500 + 70 * (1 - std::fabs(lane) / half);  // fastest in the middle
    const Vec2 v = with_carry(s, centre + lane * 0.105, speed);
    Bolt& b = bolts.emplace_back(muzzle.x, muzzle.y, v.x, v.y, s.id, PINK);
    b.damage = FAN_DAMAGE[r];
    b.kind = BoltKind::Fan;
    b.power_level = r;
  }
  stats.shots += n;
  s.fan_clock = FAN_RELOAD;
  s.fan_charge = 0;
  s.fan_flash = FAN_FLASH_SECONDS;
  s.fire = std::max(s.fire, 0.48);
  add_heat(s, 0.095 + n * 0.005);
}

void Arena::fire_lances(Ship& s, double aim) {
  const int L = s.overdrive;
  if (L == 0) return;
  s.lance_flash = LANCE_FLASH_SECONDS;
  note_sound(SoundKind::Lance, s);
  const double heading = s.angle + clamp(angle_delta(aim, s.angle), -0.55, 0.55);
  const double deploy = s.power_mix[0];
  for (double side : {-1.0, 1.0}) {
    const Vec2 muzzle = local_points(s, s.x, s.y, s.angle, {{16 + 14 * deploy, side * (9 + 3 * deploy)}})[0];
    const Vec2 v = with_carry(s, heading, LANCE_SPEED[L]);
    Bolt& b = bolts.emplace_back(muzzle.x, muzzle.y, v.x, v.y, s.id, CYAN);
    b.damage = LANCE_DAMAGE[L];
    b.life = 1.5;
    b.kind = BoltKind::Lance;
    b.pierce = 1 + L;
    b.power_level = L;
    stats.shots += 1;
    stats.lances += 1;
  }
  s.lance_clock = LANCE_COOLDOWN[L];
  add_heat(s, 0.045 + 0.006 * L);
}

void Arena::launch_missiles(Ship& s, const ShipList& alive) {
  // Up to three targets: the current one first, then the nearest.
  ShipList targets;
  for (const auto& o : combatants(alive))
    if (o->alive && hostile(s.id, o->id)) targets.push_back(o);
  if (targets.empty()) return;
  auto d2 = [&](const ShipPtr& o) { return (o->x - s.x) * (o->x - s.x) + (o->y - s.y) * (o->y - s.y); };
  std::stable_sort(targets.begin(), targets.end(), [&](const ShipPtr& a, const ShipPtr& b) {
    const bool ca = a->id == s.target, cb = b->id == s.target;
    if (ca != cb) return ca;
    return d2(a) < d2(b);
  });
  if (targets.size() > 3) targets.resize(3);

  note_sound(SoundKind::Missile, s);
  s.swarm_flash = SWARM_FLASH_SECONDS;
  const int L = s.swarm;
  const Vec2 mount = s.design().mount;
  const int count = static_cast<int>(SWARM_COUNT[L]);
  for (int i = 0; i < count; ++i) {
    const double side = i % 2 != 0 ? 1 : -1;  // alternately left and right, fanning wider
    const Vec2 muzzle = local_points(s, s.x, s.y, s.angle, {{mount.x + 8, side * mount.y}})[0];
    const double heading = s.angle + side * (0.2 + (i / 2) * 0.18);
    Bolt& b = bolts.emplace_back(muzzle.x, muzzle.y, pmath::cos(heading) * 230, pmath::sin(heading) * 230,
                                 s.id, L > 0 ? PURPLE : s.color);
    b.damage = SWARM_DAMAGE[L];
    b.life = 4.5;
    b.target = targets[i % targets.size()]->id;
    b.guided = true;
    b.kind = L > 0 ? BoltKind::Swarm : BoltKind::Missile;
    b.power_level = L;
    stats.shots += 1;
    stats.missiles += 1;
  }
  s.rocket = SWARM_COOLDOWN[L];
  if (L > 0) add_heat(s, 0.045 + SWARM_COUNT[L] * 0.008);
}

void Arena::fire_rift(Ship& s, Ship& target) {
  const int L = s.void_crown;
  note_sound(SoundKind::Lance, s);
  const double aim = firing_angle(s, target, 470);
  const Vec2 muzzle = local_points(s, s.x, s.y, s.angle, {{32, 0}})[0];
  Bolt& b = bolts.emplace_back(muzzle.x, muzzle.y, pmath::cos(aim) * 470, pmath::sin(aim) * 470, s.id, CYAN);
  b.damage = 4 + 2 * L;
  b.life = 3.2;
  b.target = target.id;
  b.guided = true;
  b.kind = BoltKind::Rift;
  b.power_level = L;
  s.rift_clock = 3.2 - 0.35 * L;
  add_heat(s, 0.12);
  stats.shots += 1;
}

void Arena::chain_rift(Bolt& bolt, Ship& first, const ShipList& fighting, Ship* owner) {
  const int L = bolt.power_level;
  const double range = 330 + 45 * L;
  IdSet struck;
  struck.insert(first.id);
  struck.insert(bolt.owner);
  const Ship* source = &first;
  for (int hop = 0; hop < 2 + L; ++hop) {
    Ship* next = nullptr;
    double best = 0;
    for (const auto& c : fighting) {
      if (!c->alive || struck.contains(c->id) || !hostile(bolt.owner, c->id)) continue;
      const double d2 = (c->x - source->x) * (c->x - source->x) + (c->y - source->y) * (c->y - source->y);
      if (!next || d2 < best) {
        next = c.get();
        best = d2;
      }
    }
    if (!next || std::sqrt(best) > range) break;
    rift_arcs.push_back({source->x, source->y, next->x, next->y, time, hop});
    damage_ship(*next, (3 + L) * pmath::pow(0.84, hop), owner,
                pmath::atan2(source->y - next->y, source->x - next->x));
    struck.insert(next->id);
    source = next;
    stats.rift_chains += 1;
  }
}

void Arena::add_heat(Ship& s, double amount) {
  if (is_boss(s)) return;  // the mothership never overheats
  s.heat = std::min(1.4, s.heat + amount);
  if (s.heat >= 1.25 && s.vent <= 0) {
    s.vent = 0.95;
    stats.cooling_cycles += 1;
  }
}

}  // namespace lumarch
