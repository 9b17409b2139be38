#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"
#include "battle/mothership_shapes.hpp"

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
  // t is the nearest point of the path, held to 0..1 so only this step's stretch counts. The 1e-9
  // keeps the division defined for a bolt that has not moved.
  const double t = clamp(((cx - b.px) * dx + (cy - b.py) * dy) / (dx * dx + dy * dy + 1e-9), 0, 1);
  const double ex = b.px + dx * t - cx, ey = b.py + dy * t - cy;
  return ex * ex + ey * ey < r * r;
}

}  // namespace

// The pose is passed in rather than read from m, so the drawing can use a blended one. At tier 1
// and angle 0 the point (158, 0) lands 173.8 right of x.
Points Arena::boss_points(const Mothership& m, double x, double y, double angle,
                          std::span<const Vec2> points) const {
  const double s = boss_scale(m), c = pmath::cos(angle), si = pmath::sin(angle);
  Points out;
  out.reserve(points.size());
  for (const Vec2& p : points) out.push_back({x + (p.x * c - p.y * si) * s, y + (p.x * si + p.y * c) * s});
  return out;
}

// sweep_beam and the drawing both read these angles, so damage and picture agree. At tier 1 no
// beam lies on the aim line itself.
std::vector<double> Arena::boss_beam_offsets(const Mothership& m) const {
  switch (m.hunt_tier) {
    case 0: return {0};
    case 1: return {-0.09, 0.09};
    default: return {-0.14, 0, 0.14};
  }
}

// The boss is recognised by address and tested disc by disc. Centres and radii are both scaled: at
// tier 2 the disc at 105 sits 126 ahead with radius 58.8.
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
// Indexed by hunt_tier, which start_mothership caps at 2 to stay inside the table.
constexpr Tier TIERS[] = {{0.72, 1, 94, 1.8, 3.6}, {1.05, 1.2, 102, 2.02, 4.0}, {1.4, 1.45, 110, 2.24, 4.4}};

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

namespace {

// Hull below this share of the full hull puts the mothership under siege.
constexpr double SIEGE_BELOW = 0.55;
constexpr double SIEGE_MIX_RATE = 1.5;
constexpr double RECOVERY_MIX_RATE = 4;
constexpr double BARRIER_REGEN_PER_S = 5;

// Reinforcements come when the field is empty, or thin once the clock has run out.
constexpr std::size_t THIN_FIELD = 3;
constexpr double REINFORCEMENT_SECONDS = 18;

// Steering: the turn's gain and limit (radians per second), how fast the turn
// rate follows; the distance it keeps from its prey, the distance over which
// its speed ramps, the speed's limits (shares of cruise) and the extra speed
// under siege.
constexpr double TURN_GAIN = 0.85;
constexpr double TURN_LIMIT = 0.56;
constexpr double TURN_RATE = 1.45;
constexpr double STAND_OFF = 175;
constexpr double SPEED_RAMP = 185;
constexpr double MIN_SPEED_SHARE = -0.4;
constexpr double MAX_SPEED_SHARE = 1;
constexpr double SIEGE_SPEED_GAIN = 0.2;
constexpr double VELOCITY_RATE = 0.9;
// Within this far of a side of the world it is pushed back in, by this much per pixel.
constexpr double SIDE_MARGIN_X = 245;
constexpr double SIDE_PUSH_X = 0.24;
constexpr double SIDE_MARGIN_Y = 195;
constexpr double SIDE_PUSH_Y = 0.35;

// Turrets lead their victims by the shots' flight time at this speed, held
// to the lead's limits, and turn at most this fast (radians per second).
constexpr double TURRET_LEAD_SPEED = 350;
constexpr double TURRET_MIN_LEAD = 0.2;
constexpr double TURRET_MAX_LEAD = 1.3;
constexpr double TURRET_TURN_RATE = 1.5;

// No attacks until this old, nor this close to a side; a pause to recover
// after this long attacking.
constexpr double ENTRY_SECONDS = 4;
constexpr double ATTACK_SIDE_MARGIN = 80;
constexpr double ATTACK_SECONDS = 12;

// Point defence: guided bolts and lances closing in within this range, a few
// a volley, from mounts on either side.
constexpr double DEFENSE_RANGE = 285;
constexpr std::size_t DEFENSE_SHOTS = 2;
constexpr Vec2 DEFENSE_MOUNT{-70, 65};
constexpr double DEFENSE_SECONDS = 1.25;
constexpr double SIEGE_DEFENSE_SECONDS = 1.0;

// Seekers: one launcher a side, turned out from the heading; two a launcher under siege.
constexpr Vec2 SEEKER_BAY{-80, 108};
constexpr double SEEKER_SPLAY = 1.0;
constexpr double SIEGE_SEEKER_SPREAD = 0.16;
constexpr double SEEKER_SPEED = 230;
constexpr double SEEKER_DAMAGE = 3.2;
constexpr double SEEKER_LIFE = 5;
constexpr int SEEKER_POWER_LEVEL = 2;
constexpr double SEEKER_SECONDS = 5.2;
constexpr double SIEGE_SEEKER_HASTE = 1.2;
constexpr double TIER_SEEKER_HASTE = 0.07;

// Turret volleys: a fan of three shots, five under siege.
constexpr double VOLLEY_SPEED = 350;
constexpr double VOLLEY_DAMAGE = 1.8;
constexpr double SIEGE_VOLLEY_DAMAGE = 0.3;
constexpr double VOLLEY_LIFE = 4;
constexpr double VOLLEY_SECONDS = 2.3;
constexpr double SIEGE_VOLLEY_HASTE = 0.6;
constexpr double TIER_VOLLEY_HASTE = 0.06;

// The beam: it starts charging only with its prey within this angle of the
// bow; while charging it follows the prey's lead, then holds still for the
// last moments; firing, it sweeps after a short delay.
constexpr double BEAM_CONE = 0.85;
constexpr double BEAM_HOLD_SECONDS = 0.45;
constexpr double BEAM_LEAD_SECONDS = 0.55;
constexpr double BEAM_TURN_RATE = 0.5;
constexpr double BEAM_SWEEP_AFTER = 0.07;
constexpr double BEAM_SECONDS = 7.5;
constexpr double SIEGE_BEAM_HASTE = 1.9;
// Beam damage, and its half-width.
constexpr double BEAM_DAMAGE = 11;
constexpr double SIEGE_BEAM_DAMAGE = 3;
constexpr double TIER_BEAM_DAMAGE = 2;
constexpr double BEAM_HALF_WIDTH = 30;

// The mothership's part of a step: clocks, reinforcements, the hunt, its guns.
struct MothershipPhase {
  Arena& arena;
  Mothership& b;
  double dt;
  int tier;

  void run(const ShipList& alive) {
    keep_books();
    const int siege = update_siege();
    const ShipList fighters = reinforce(alive);
    Ship* prey = choose_prey(fighters);
    if (!prey) return;
    b.target = prey->id;
    const double bearing = close_in(*prey);
    aim_turrets(*prey, fighters);
    if (!may_attack()) return;
    defend(siege);
    launch_seekers(*prey, siege);
    fire_volleys(siege);
    run_beam(*prey, bearing, fighters);
  }

  // A point of the mothership's frame in the world.
  Vec2 local(Vec2 p) const {
    const Vec2 pts[] = {p};
    return arena.boss_points(b, b.x, b.y, b.angle, pts)[0];
  }

  // Last step's pose and aims for drawing, timers, the health bar, spent rays.
  void keep_books() const {
    b.previous_turrets = b.turret_angles;
    b.px = b.x;
    b.py = b.y;
    b.pa = b.angle;
    b.previous_beam_angle = b.beam_angle;
    b.age += dt;
    for (double* timer : {&b.turret_flash, &b.hit, &b.impact_clock, &b.shield_flash, &b.recharge_delay})
      *timer = std::max(0.0, *timer - dt);
    arena.update_health_display(b, dt);
    const double now = arena.time;
    std::erase_if(b.defense_rays,
                  [now](const DefenseRay& r) { return now - r.born >= BOSS_DEFENSE_RAY_SECONDS; });
  }

  // Siege, recovery and the barrier; 1 under siege, else 0.
  int update_siege() const {
    const int siege = b.hp < SIEGE_BELOW * b.max_hp ? 1 : 0;
    b.siege_mix = approach(b.siege_mix, siege, SIEGE_MIX_RATE, dt);
    b.recovery = std::max(0.0, b.recovery - dt);
    b.recovery_mix = approach(b.recovery_mix, b.recovery > 0 ? 1 : 0, RECOVERY_MIX_RATE, dt);
    if (b.recharge_delay <= 0) b.shield = std::min(b.barrier_capacity, b.shield + BARRIER_REGEN_PER_S * dt);
    return siege;
  }

  // The living fighters, with reinforcements when the fleet runs thin.
  ShipList reinforce(const ShipList& alive) const {
    ShipList fighters;
    for (const auto& f : alive)
      if (f->alive) fighters.push_back(f);
    b.reinforcement_clock -= dt;
    if (fighters.empty() || (fighters.size() <= THIN_FIELD && b.reinforcement_clock <= 0)) {
      arena.fill_fleet(false);
      fighters = arena.living();
      arena.stats.reinforcements += 1;
      b.reinforcement_clock = REINFORCEMENT_SECONDS;
    }
    return fighters;
  }

  // The prey: the marked fighter, or the most seasoned one left (who is then marked).
  Ship* choose_prey(const ShipList& fighters) const {
    Ship* prey = find_ship(fighters, b.marked_id);
    if (prey) return prey;
    for (const auto& f : fighters) {
      if (!prey || std::tie(f->rounds_survived, f->kills, f->hp) >
                       std::tie(prey->rounds_survived, prey->kills, prey->hp))
        prey = f.get();
    }
    if (prey) b.marked_id = prey->id;
    return prey;
  }

  // Close in to the stand-off distance, back off when closer, keep off the
  // edges. Returns the bearing of the prey.
  double close_in(const Ship& prey) const {
    const double bearing = pmath::atan2(prey.y - b.y, prey.x - b.x);
    const double wanted_turn = clamp(angle_delta(bearing, b.angle) * TURN_GAIN, -TURN_LIMIT, TURN_LIMIT);
    b.omega = approach(b.omega, wanted_turn, TURN_RATE, dt);
    b.angle += b.omega * dt;
    const double d = pmath::hypot(prey.x - b.x, prey.y - b.y);
    const double speed = b.speed * (1 + SIEGE_SPEED_GAIN * b.siege_mix) *
                         clamp((d - STAND_OFF) / SPEED_RAMP, MIN_SPEED_SHARE, MAX_SPEED_SHARE);
    const Vec2 u = unit(prey.x - b.x, prey.y - b.y);
    double want_x = u.x * speed, want_y = u.y * speed;
    const double w = arena.w, h = arena.h;
    if (b.x < SIDE_MARGIN_X) want_x += (SIDE_MARGIN_X - b.x) * SIDE_PUSH_X;
    if (b.x > w - SIDE_MARGIN_X) want_x -= (b.x - (w - SIDE_MARGIN_X)) * SIDE_PUSH_X;
    if (b.y < SIDE_MARGIN_Y) want_y += (SIDE_MARGIN_Y - b.y) * SIDE_PUSH_Y;
    if (b.y > h - SIDE_MARGIN_Y) want_y -= (b.y - (h - SIDE_MARGIN_Y)) * SIDE_PUSH_Y;
    b.vx = approach(b.vx, want_x, VELOCITY_RATE, dt);
    b.vy = approach(b.vy, want_y, VELOCITY_RATE, dt);
    b.x += b.vx * dt;
    b.y += b.vy * dt;
    return bearing;
  }

  // One turret tracks the prey, the other the nearest other fighter.
  void aim_turrets(Ship& prey, const ShipList& fighters) const {
    for (int k = 0; k < 2; ++k) {
      const Vec2 at = local(BOSS_TURRETS[k]);
      const Ship* victim = k == 1 ? nearest_but_prey(at, prey, fighters) : &prey;
      if (!victim) continue;
      const double lead = clamp(pmath::hypot(victim->x - at.x, victim->y - at.y) / TURRET_LEAD_SPEED,
                                TURRET_MIN_LEAD, TURRET_MAX_LEAD);
      const double aim =
          pmath::atan2(victim->y + victim->vy * lead - at.y, victim->x + victim->vx * lead - at.x);
      b.turret_angles[k] = turn_towards(b.turret_angles[k], aim, TURRET_TURN_RATE * dt);
    }
  }

  // The fighter nearest `at`, the prey only when it is the last one.
  static const Ship* nearest_but_prey(Vec2 at, const Ship& prey, const ShipList& fighters) {
    double best = 0;
    const Ship* victim = nullptr;
    for (const auto& f : fighters) {
      if (f.get() == &prey && fighters.size() > 1) continue;
      const double d2 = (f->x - at.x) * (f->x - at.x) + (f->y - at.y) * (f->y - at.y);
      if (!victim || d2 < best) {
        victim = f.get();
        best = d2;
      }
    }
    return victim;
  }

  // No attacks while entering, near a side or recovering; a pause to recover
  // after a spell of attack.
  bool may_attack() const {
    if (b.age < ENTRY_SECONDS || !(b.x > ATTACK_SIDE_MARGIN && b.x < arena.w - ATTACK_SIDE_MARGIN))
      return false;
    if (b.recovery > 0) return false;
    b.attack_clock -= dt;
    if (b.attack_clock <= 0 && b.beam_phase == BeamPhase::Idle) {
      b.recovery = TIERS[tier].recovery;
      b.attack_clock = ATTACK_SECONDS;
      return false;
    }
    return true;
  }

  // Point defence against guided bolts and lances closing in, nearest first.
  void defend(int siege) const {
    b.defense_clock -= dt;
    if (b.defense_clock > 0) return;
    std::vector<std::pair<double, Bolt*>> incoming = closing_in();
    std::stable_sort(incoming.begin(), incoming.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    const std::size_t shots = std::min<std::size_t>(incoming.size(), DEFENSE_SHOTS + tier + siege);
    for (std::size_t i = 0; i < shots; ++i) {
      Bolt& bolt = *incoming[i].second;
      const Vec2 from = local({DEFENSE_MOUNT.x, bolt.y < b.y ? -DEFENSE_MOUNT.y : DEFENSE_MOUNT.y});
      b.defense_rays.push_back({from.x, from.y, bolt.x, bolt.y, arena.time});
      bolt.life = -1;
      arena.stats.boss_intercepts += 1;
    }
    b.defense_clock = siege ? SIEGE_DEFENSE_SECONDS : DEFENSE_SECONDS;
  }

  // Hostile guided bolts and lances within range and closing, with their squared distances.
  std::vector<std::pair<double, Bolt*>> closing_in() const {
    std::vector<std::pair<double, Bolt*>> incoming;
    for (Bolt& bolt : arena.bolts) {
      if (bolt.life <= 0 || !arena.hostile(bolt.owner, b.id) ||
          !(bolt.guided || bolt.kind == BoltKind::Lance))
        continue;
      const double rx = bolt.x - b.x, ry = bolt.y - b.y;
      const double d2 = rx * rx + ry * ry;
      if (d2 < DEFENSE_RANGE * DEFENSE_RANGE && rx * (bolt.vx - b.vx) + ry * (bolt.vy - b.vy) < 0)
        incoming.push_back({d2, &bolt});
    }
    return incoming;
  }

  // Seekers from both launchers.
  void launch_seekers(const Ship& prey, int siege) const {
    b.seeker_clock -= dt;
    if (b.seeker_clock > 0) return;
    for (double side : {-1.0, 1.0}) {
      const Vec2 at = local({SEEKER_BAY.x, side * SEEKER_BAY.y});
      for (double offset :
           siege ? std::vector<double>{-SIEGE_SEEKER_SPREAD, SIEGE_SEEKER_SPREAD} : std::vector<double>{0}) {
        const double heading = b.angle + side * SEEKER_SPLAY + offset;
        Bolt& s = arena.bolts.emplace_back(at.x, at.y, pmath::cos(heading) * SEEKER_SPEED,
                                           pmath::sin(heading) * SEEKER_SPEED, b.id, PURPLE);
        s.damage = SEEKER_DAMAGE;
        s.life = SEEKER_LIFE;
        s.target = prey.id;
        s.guided = true;
        s.kind = BoltKind::DreadSeeker;
        s.power_level = SEEKER_POWER_LEVEL;
        arena.stats.boss_seekers += 1;
      }
    }
    b.seeker_clock = (SEEKER_SECONDS - SIEGE_SEEKER_HASTE * b.siege_mix) * (1 - TIER_SEEKER_HASTE * tier);
  }

  // A fan of shots from each turret.
  void fire_volleys(int siege) const {
    b.volley_clock -= dt;
    if (b.volley_clock > 0) return;
    b.turret_flash = BOSS_TURRET_FLASH_SECONDS;
    const std::vector<double> offsets =
        siege ? std::vector<double>{-0.22, -0.11, 0, 0.11, 0.22} : std::vector<double>{-0.13, 0, 0.13};
    for (int k = 0; k < 2; ++k) {
      const Vec2 at = local(BOSS_TURRETS[k]);
      for (double offset : offsets) {
        const double heading = b.turret_angles[k] + offset;
        Bolt& v = arena.bolts.emplace_back(at.x, at.y, pmath::cos(heading) * VOLLEY_SPEED,
                                           pmath::sin(heading) * VOLLEY_SPEED, b.id, PINK);
        v.damage = VOLLEY_DAMAGE + SIEGE_VOLLEY_DAMAGE * b.siege_mix;
        v.life = VOLLEY_LIFE;
        v.kind = BoltKind::Dread;
      }
    }
    b.volley_clock = (VOLLEY_SECONDS - SIEGE_VOLLEY_HASTE * b.siege_mix) * (1 - TIER_VOLLEY_HASTE * tier);
  }

  // The beam waits, charges, fires, and waits again.
  void run_beam(const Ship& prey, double bearing, const ShipList& fighters) const {
    switch (b.beam_phase) {
      case BeamPhase::Idle: wait_to_charge(bearing); break;
      case BeamPhase::Charge: charge_beam(prey); break;
      case BeamPhase::Fire: fire_beam(fighters); break;
    }
  }

  void wait_to_charge(double bearing) const {
    b.beam_clock -= dt;
    if (b.beam_clock <= 0 && std::fabs(angle_delta(bearing, b.angle)) <= BEAM_CONE) {
      b.beam_phase = BeamPhase::Charge;
      b.beam_elapsed = 0;
      b.beam_angle = b.previous_beam_angle = bearing;
      b.beam_struck.clear();
    }
  }

  // The aim follows the prey's lead, then holds for the end of the charge.
  void charge_beam(const Ship& prey) const {
    b.beam_elapsed += dt;
    const double charge = TIERS[tier].charge;
    if (b.beam_elapsed < charge - BEAM_HOLD_SECONDS) {
      const Vec2 from = local(BOSS_BEAM_EMITTER);
      const double aim = pmath::atan2(prey.y + prey.vy * BEAM_LEAD_SECONDS - from.y,
                                      prey.x + prey.vx * BEAM_LEAD_SECONDS - from.x);
      b.beam_angle = turn_towards(b.beam_angle, aim, BEAM_TURN_RATE * dt);
    }
    if (b.beam_elapsed >= charge) {
      b.beam_phase = BeamPhase::Fire;
      b.beam_elapsed = 0;
      arena.note_sound(SoundKind::Beam, b);
    }
  }

  void fire_beam(const ShipList& fighters) const {
    b.beam_elapsed += dt;
    if (b.beam_elapsed > BEAM_SWEEP_AFTER) sweep_beam(fighters);
    if (b.beam_elapsed >= BOSS_BEAM_FIRE_SECONDS) {
      b.beam_phase = BeamPhase::Idle;
      b.beam_clock = BEAM_SECONDS - SIEGE_BEAM_HASTE * b.siege_mix;
      b.beam_elapsed = 0;
    }
  }

  // Each fighter in one of the beam's rays is struck, at most once a firing.
  void sweep_beam(const ShipList& fighters) const {
    const Vec2 from = local(BOSS_BEAM_EMITTER);
    const double damage = BEAM_DAMAGE + SIEGE_BEAM_DAMAGE * b.siege_mix + TIER_BEAM_DAMAGE * b.hunt_tier;
    for (const auto& f : fighters) {
      if (!f->alive || b.beam_struck.contains(f->id)) continue;
      for (double offset : arena.boss_beam_offsets(b)) {
        const double a = b.beam_angle + offset;
        const double ux = pmath::cos(a), uy = pmath::sin(a);
        const double rx = f->x - from.x, ry = f->y - from.y;
        const double along = rx * ux + ry * uy;
        if (along <= 0 || along >= BOSS_BEAM_LENGTH || std::fabs(rx * uy - ry * ux) >= BEAM_HALF_WIDTH)
          continue;
        arena.damage_ship(*f, damage, &b, a + std::numbers::pi);
        b.beam_struck.insert(f->id);
        break;
      }
    }
  }
};

}  // namespace

void Arena::update_mothership(const ShipList& alive, double dt) {
  if (!boss_active()) return;
  MothershipPhase phase{*this, *mothership, dt, mothership->hunt_tier};
  phase.run(alive);
}

}  // namespace lumarch
