#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

namespace {

double boss_scale(const Mothership& m) {
  return 1 + 0.1 * m.hunt_tier;
}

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
  const double s = boss_scale(m), c = pmath::cos(angle), si = pmath::sin(angle);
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
    const double s = boss_scale(m), c = pmath::cos(m.angle), si = pmath::sin(m.angle);
    for (const Disc& d : BOSS_DISCS) {
      const double cx = m.x + (d.x * c - d.y * si) * s;
      const double cy = m.y + (d.x * si + d.y * c) * s;
      if (segment_touches(bolt, cx, cy, d.r * s)) return true;
    }
    return false;
  }
  return segment_touches(bolt, ship.x, ship.y, 23 + 2 * ship.morph);
}

namespace {

struct Tier {
  double hull, barrier, cruise, charge, recovery;
};
constexpr Tier TIERS[] = {{0.72, 1, 94, 1.8, 3.6}, {1.05, 1.2, 102, 2.02, 4.0}, {1.4, 1.45, 110, 2.24, 4.4}};

constexpr Vec2 TURRETS[] = {{-30, -112}, {-30, 112}};
constexpr Vec2 BEAM_EMITTER{158, 0};

int load_of(const Ship& s) {
  return s.overdrive + s.aegis + s.swarm + s.spread + 2 * s.void_crown;
}

double turn_towards(double angle, double goal, double max_step) {
  return angle + clamp(angle_delta(goal, angle), -max_step, max_step);
}

}  // namespace

void Arena::start_mothership(Ship& veteran) {
  if (boss_active()) return;
  veteran.next_hunt_round = veteran.rounds_survived + 6;

  // It enters from the side away from the veteran.
  const bool from_left = veteran.x > w / 2;
  const double x = from_left ? -330 : w + 330;
  const double heading = from_left ? 0 : std::numbers::pi;
  const double y = clamp(veteran.y, 230, h - 230);

  int strongest = 0, total = 0;
  for (const auto& f : ships)
    if (f->alive) {
      strongest = std::max(strongest, load_of(*f));
      total += load_of(*f);
    }
  strongest = std::min(20, strongest);
  const int tier = std::min(2, veteran.boss_victories);
  const Tier& t = TIERS[tier];
  const double hull = (720 + 22 * strongest + std::min(300, 5 * total)) * t.hull;
  const double barrier = (128 + 6 * strongest) * t.barrier;

  auto m = std::make_shared<Mothership>(next_id, x, y, heading, PURPLE, 0, t.cruise);
  m->hp = m->max_hp = hull;
  m->shield = m->barrier_capacity = barrier;
  m->marked_id = m->challenger_id = veteran.id;
  m->hunt_tier = tier;
  m->turret_angles = m->previous_turrets = {heading, heading};
  next_id += 1;
  boss_ids.insert(m->id);
  mothership = m;
  factions[m->id] = PURPLE;
  stats.motherships += 1;
  note_sound(SoundKind::Boss, *m);
  victory.reset();
  victory_at.reset();
  // The whole fleet turns on it at once.
  for (const auto& f : ships) {
    f->target = m->id;
    f->think = 0;
    f->escape_until = 0;
    f->retarget = 0;
  }
}

void Arena::update_mothership(const ShipList& alive, double dt) {
  if (!boss_active()) return;
  Mothership& b = *mothership;
  const int tier = b.hunt_tier;
  auto local = [&](Vec2 p) {
    const Vec2 pts[] = {p};
    return boss_points(b, b.x, b.y, b.angle, pts)[0];
  };

  // 1. Bookkeeping.
  b.previous_turrets = b.turret_angles;
  b.px = b.x;
  b.py = b.y;
  b.pa = b.angle;
  b.previous_beam_angle = b.beam_angle;
  b.age += dt;
  for (double* timer : {&b.turret_flash, &b.hit, &b.impact_clock, &b.shield_flash, &b.recharge_delay})
    *timer = std::max(0.0, *timer - dt);
  update_health_display(b, dt);
  std::erase_if(b.defense_rays, [this](const DefenseRay& r) { return time - r.born >= 0.28; });

  // 2-4. Siege, recovery and the barrier.
  const int siege = b.hp < 0.55 * b.max_hp ? 1 : 0;
  b.siege_mix = approach(b.siege_mix, siege, 1.5, dt);
  b.recovery = std::max(0.0, b.recovery - dt);
  b.recovery_mix = approach(b.recovery_mix, b.recovery > 0 ? 1 : 0, 4, dt);
  if (b.recharge_delay <= 0) b.shield = std::min(b.barrier_capacity, b.shield + 5 * dt);

  // 5. Reinforcements when the fleet runs thin.
  ShipList fighters;
  for (const auto& f : alive)
    if (f->alive) fighters.push_back(f);
  b.reinforcement_clock -= dt;
  if (fighters.empty() || (fighters.size() <= 3 && b.reinforcement_clock <= 0)) {
    fill_fleet(false);
    fighters = living();
    stats.reinforcements += 1;
    b.reinforcement_clock = 18;
  }

  // 6. The prey: the marked fighter, or the most seasoned one left.
  Ship* prey = find_ship(fighters, b.marked_id);
  if (!prey) {
    for (const auto& f : fighters) {
      if (!prey || std::tie(f->rounds_survived, f->kills, f->hp) >
                       std::tie(prey->rounds_survived, prey->kills, prey->hp))
        prey = f.get();
    }
    if (!prey) return;
    b.marked_id = prey->id;
  }
  b.target = prey->id;

  // 7-8. Steering and movement: close in to 175, back off when closer, keep off the edges.
  const double bearing = pmath::atan2(prey->y - b.y, prey->x - b.x);
  const double wanted_turn = clamp(angle_delta(bearing, b.angle) * 0.85, -0.56, 0.56);
  b.omega = approach(b.omega, wanted_turn, 1.45, dt);
  b.angle += b.omega * dt;
  const double d = pmath::hypot(prey->x - b.x, prey->y - b.y);
  const double speed = b.speed * (1 + 0.2 * b.siege_mix) * clamp((d - 175) / 185, -0.4, 1);
  const Vec2 u = unit(prey->x - b.x, prey->y - b.y);
  double want_x = u.x * speed, want_y = u.y * speed;
  if (b.x < 245) want_x += (245 - b.x) * 0.24;
  if (b.x > w - 245) want_x -= (b.x - (w - 245)) * 0.24;
  if (b.y < 195) want_y += (195 - b.y) * 0.35;
  if (b.y > h - 195) want_y -= (b.y - (h - 195)) * 0.35;
  b.vx = approach(b.vx, want_x, 0.9, dt);
  b.vy = approach(b.vy, want_y, 0.9, dt);
  b.x += b.vx * dt;
  b.y += b.vy * dt;

  // 9. Turrets: one tracks the prey, the other the nearest other fighter.
  for (int k = 0; k < 2; ++k) {
    const Vec2 at = local(TURRETS[k]);
    Ship* victim = prey;
    if (k == 1) {
      double best = 0;
      victim = nullptr;
      for (const auto& f : fighters) {
        if (f.get() == prey && fighters.size() > 1) continue;
        const double d2 = (f->x - at.x) * (f->x - at.x) + (f->y - at.y) * (f->y - at.y);
        if (!victim || d2 < best) {
          victim = f.get();
          best = d2;
        }
      }
    }
    if (!victim) continue;
    const double lead = clamp(pmath::hypot(victim->x - at.x, victim->y - at.y) / 350, 0.2, 1.3);
    const double aim =
        pmath::atan2(victim->y + victim->vy * lead - at.y, victim->x + victim->vx * lead - at.x);
    b.turret_angles[k] = turn_towards(b.turret_angles[k], aim, 1.5 * dt);
  }

  // 10-12. No attacks while entering, near a side or recovering; pauses after 12 s of attack.
  if (b.age < 4 || !(b.x > 80 && b.x < w - 80)) return;
  if (b.recovery > 0) return;
  b.attack_clock -= dt;
  if (b.attack_clock <= 0 && b.beam_phase == BeamPhase::Idle) {
    b.recovery = TIERS[tier].recovery;
    b.attack_clock = 12;
    return;
  }

  // 13. Point defence against guided bolts and lances closing in.
  b.defense_clock -= dt;
  if (b.defense_clock <= 0) {
    std::vector<std::pair<double, Bolt*>> incoming;
    for (Bolt& bolt : bolts) {
      if (bolt.life <= 0 || !hostile(bolt.owner, b.id) || !(bolt.guided || bolt.kind == BoltKind::Lance))
        continue;
      const double rx = bolt.x - b.x, ry = bolt.y - b.y;
      const double d2 = rx * rx + ry * ry;
      if (d2 < 81225 && rx * (bolt.vx - b.vx) + ry * (bolt.vy - b.vy) < 0) incoming.push_back({d2, &bolt});
    }
    std::stable_sort(incoming.begin(), incoming.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    const std::size_t shots = std::min<std::size_t>(incoming.size(), 2 + tier + siege);
    for (std::size_t i = 0; i < shots; ++i) {
      Bolt& bolt = *incoming[i].second;
      const Vec2 from = local({-70, bolt.y < b.y ? -65.0 : 65.0});
      b.defense_rays.push_back({from.x, from.y, bolt.x, bolt.y, time});
      bolt.life = -1;
      stats.boss_intercepts += 1;
    }
    b.defense_clock = siege ? 1.0 : 1.25;
  }

  // 14. Seekers from both launchers.
  b.seeker_clock -= dt;
  if (b.seeker_clock <= 0) {
    for (double side : {-1.0, 1.0}) {
      const Vec2 at = local({-80, side * 108});
      for (double offset : siege ? std::vector<double>{-0.16, 0.16} : std::vector<double>{0}) {
        const double heading = b.angle + side * 1.0 + offset;
        Bolt& s = bolts.emplace_back(at.x, at.y, pmath::cos(heading) * 230, pmath::sin(heading) * 230, b.id,
                                     PURPLE);
        s.damage = 3.2;
        s.life = 5;
        s.target = prey->id;
        s.guided = true;
        s.kind = BoltKind::DreadSeeker;
        s.power_level = 2;
        stats.boss_seekers += 1;
      }
    }
    b.seeker_clock = (5.2 - 1.2 * b.siege_mix) * (1 - 0.07 * tier);
  }

  // 15. Turret volleys.
  b.volley_clock -= dt;
  if (b.volley_clock <= 0) {
    b.turret_flash = 0.22;
    const std::vector<double> offsets =
        siege ? std::vector<double>{-0.22, -0.11, 0, 0.11, 0.22} : std::vector<double>{-0.13, 0, 0.13};
    for (int k = 0; k < 2; ++k) {
      const Vec2 at = local(TURRETS[k]);
      for (double offset : offsets) {
        const double heading = b.turret_angles[k] + offset;
        Bolt& v =
            bolts.emplace_back(at.x, at.y, pmath::cos(heading) * 350, pmath::sin(heading) * 350, b.id, PINK);
        v.damage = 1.8 + 0.3 * b.siege_mix;
        v.life = 4;
        v.kind = BoltKind::Dread;
      }
    }
    b.volley_clock = (2.3 - 0.6 * b.siege_mix) * (1 - 0.06 * tier);
  }

  // 16. The beam.
  switch (b.beam_phase) {
    case BeamPhase::Idle:
      b.beam_clock -= dt;
      if (b.beam_clock <= 0 && std::fabs(angle_delta(bearing, b.angle)) <= 0.85) {
        b.beam_phase = BeamPhase::Charge;
        b.beam_elapsed = 0;
        b.beam_angle = b.previous_beam_angle = bearing;
        b.beam_struck.clear();
      }
      break;
    case BeamPhase::Charge: {
      b.beam_elapsed += dt;
      const double charge = TIERS[tier].charge;
      // The aim follows the prey's lead, then freezes for the last 0.45 s.
      if (b.beam_elapsed < charge - 0.45) {
        const Vec2 from = local(BEAM_EMITTER);
        const double aim =
            pmath::atan2(prey->y + prey->vy * 0.55 - from.y, prey->x + prey->vx * 0.55 - from.x);
        b.beam_angle = turn_towards(b.beam_angle, aim, 0.5 * dt);
      }
      if (b.beam_elapsed >= charge) {
        b.beam_phase = BeamPhase::Fire;
        b.beam_elapsed = 0;
        note_sound(SoundKind::Beam, b);
      }
      break;
    }
    case BeamPhase::Fire:
      b.beam_elapsed += dt;
      if (b.beam_elapsed > 0.07) sweep_beam(fighters);
      if (b.beam_elapsed >= 0.6) {
        b.beam_phase = BeamPhase::Idle;
        b.beam_clock = 7.5 - 1.9 * b.siege_mix;
        b.beam_elapsed = 0;
      }
      break;
  }
}

void Arena::sweep_beam(const ShipList& fighters) {
  Mothership& b = *mothership;
  const Vec2 emitter[] = {BEAM_EMITTER};
  const Vec2 from = boss_points(b, b.x, b.y, b.angle, emitter)[0];
  const double damage = 11 + 3 * b.siege_mix + 2 * b.hunt_tier;
  for (const auto& f : fighters) {
    if (!f->alive || b.beam_struck.contains(f->id)) continue;
    for (double offset : boss_beam_offsets(b)) {
      const double a = b.beam_angle + offset;
      const double ux = pmath::cos(a), uy = pmath::sin(a);
      const double rx = f->x - from.x, ry = f->y - from.y;
      const double along = rx * ux + ry * uy;
      if (along <= 0 || along >= 1350 || std::fabs(rx * uy - ry * ux) >= 30) continue;
      damage_ship(*f, damage, &b, a + std::numbers::pi);
      b.beam_struck.insert(f->id);  // at most once per firing
      break;
    }
  }
}

}  // namespace lumarch
