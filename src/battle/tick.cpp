#include <algorithm>
#include <cmath>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

namespace {

// Overdrive's speed factor by rank.
constexpr std::array<double, 5> OVERDRIVE_SPEED{1, 1.16, 1.22, 1.28, 1.34};

// Smoothing rates (per second) of the values kept for drawing.
constexpr double FAN_OPEN_RATE = 14;
constexpr double VENT_MIX_RATE = 9;
constexpr double SCAR_RATE = 1.7;
constexpr double VETERAN_RATE = 1.6;
constexpr double CROWN_RATE = 3;
constexpr double POWER_MIX_RATE = 7;
constexpr double TIER_MIX_RATE = 4;
constexpr double READINESS_RATE = 6;
constexpr double MORPH_RATE = 2.0;
constexpr double RANK_GLOW_SECONDS = 1.2;
constexpr int VETERAN_STRIPES = 6;

// Heat lost per second, venting or not.
constexpr double VENT_COOLING_PER_S = 1.55;
constexpr double HEAT_COOLING_PER_S = 0.3;

// Late in a round with this many fighters left or fewer, the aegis regenerates
// less: down by AEGIS_FATIGUE, eased in over the ramp.
constexpr std::size_t AEGIS_FATIGUE_FIELD = 3;
constexpr double AEGIS_FATIGUE = 0.65;
constexpr double AEGIS_FATIGUE_AFTER_S = 150;
constexpr double AEGIS_FATIGUE_RAMP_S = 90;

// Turning: the wish's gain, the turn-rate limits (radians per second) and how
// fast the turn rate follows, for the helm and for a pilot.
constexpr double TURN_GAIN = 3.4;
constexpr double HELM_TURN_LIMIT = 3.3;
constexpr double PILOT_TURN_LIMIT = 2.2;
constexpr double OVERDRIVE_TURN_PER_RANK = 0.15;
constexpr double HELM_TURN_RATE = 8;
constexpr double PILOT_TURN_RATE = 5;

// Speed: extra per hull level grown and at full boost, and how fast the
// velocity follows the wish.
constexpr double MORPH_SPEED_GAIN = 0.06;
constexpr double BOOST_SPEED_GAIN = 0.9;
constexpr double HELM_SPEED_RATE = 5.5;
constexpr double PILOT_SPEED_RATE = 3.6;
// How close to the world's edge the helm may fly.
constexpr double HELM_MARGIN = 20;

// Weapons: a newcomer's arrival immunity (it neither fires nor is hit), and
// each weapon's range and the aim it needs (radians off the bow). The gun
// waits for a fan's flash to have nearly faded; missiles come with a hull
// level even without the swarm, with a tighter aim.
constexpr double ARRIVAL_SECONDS = 1.5;
constexpr double RIFT_RANGE = 950;
constexpr double GUN_RANGE = 900;
constexpr double GUN_CONE = 0.32;
constexpr double GUN_AFTER_FAN_FLASH = 0.12;
constexpr double FAN_RANGE = 900;
constexpr double FAN_CONE = 0.46;
constexpr double FAN_DRAIN_SECONDS = 0.16;
constexpr double LANCE_RANGE = 1000;
constexpr double LANCE_CONE = 0.55;
constexpr int MISSILE_HULL_LEVEL = 2;
constexpr double MISSILE_RANGE = 850;
constexpr double SWARM_CONE = 2.4;
constexpr double MISSILE_CONE = 0.8;

// Homing: turn rates (radians per second) and speeds; seekers speed up from
// launch over their first moments. All lead their target by a quarter second.
constexpr double RIFT_TURN = 2.4;
constexpr double RIFT_SPEED = 470;
constexpr double DREAD_SEEKER_TURN = 2.0;
constexpr double DREAD_SEEKER_SPEED = 210;
constexpr double DREAD_SEEKER_SPEED_GAIN = 120;
constexpr double DREAD_SEEKER_SPEED_UP = 0.65;
constexpr double SWARM_LAUNCH_SPEED = 230;
constexpr double SWARM_SPEED_UP = 0.45;
constexpr double HOMING_LEAD_SECONDS = 0.25;
// A piercing bolt keeps this share of its damage for the next hit; a swarm
// missile's splash ring lasts this long.
constexpr double PIERCE_DAMAGE_KEPT = 0.8;
constexpr double SPLASH_RING_SECONDS = 0.42;

// The camera closes in by this much for each fighter fallen, but keeps every
// fighter in view with these margins, up to the most zoom; it follows faster
// while someone flies.
constexpr double ZOOM_PER_FALLEN = 0.095;
constexpr double VIEW_MARGIN_X = 280;
constexpr double VIEW_MARGIN_Y = 210;
constexpr double MAX_ZOOM = 1.85;
constexpr double CAMERA_RATE = 0.48;
constexpr double HELM_CAMERA_RATE = 1.7;

// How far outside the world a bolt may fly before it is dropped.
constexpr double BOLT_MARGIN = 80;

// A new hull level: the highest, the hull it mends and its ring.
constexpr int MAX_HULL_LEVEL = 3;
constexpr double LEVEL_UP_REPAIR = 3;
constexpr double LEVEL_UP_RING_SECONDS = 0.9;
constexpr double LEVEL_UP_RING_RADIUS = 55;

void count_down(double& timer, double dt) {
  timer = std::max(0.0, timer - dt);
}

// Approach, then snap exactly onto the target when within epsilon.
void approach_snap(double& value, double target, double rate, double dt) {
  value = approach(value, target, rate, dt);
  if (std::fabs(value - target) <= 0.00001) value = target;
}

template <class List, class Expired>
void expire(List& list, Expired expired) {
  std::erase_if(list, expired);
}

}  // namespace

Ship* find_ship(const ShipList& list, int id) {
  for (const auto& s : list)
    if (s->id == id) return s.get();
  return nullptr;
}

// The per-ship part of a step: timers, smoothing, the pilot's or the helm's
// wish, motion, levels and weapons.
struct ShipPhase {
  Arena& arena;
  const ShipList& alive;
  const ShipList& by_id;  // combatants at the start of the step
  double dt;

  void run(Ship& s) {
    const bool piloted = arena.player_id && *arena.player_id == s.id;
    start_clocks(s);
    cool(s);
    update_looks(s);
    count_down_weapon_clocks(s);
    update_readiness(s);
    if (s.aegis > 0) tend_aegis(s);
    decide(s, piloted);
    turn(s, piloted);
    move(s, piloted);
    grow(s);
    weapons(s);
  }

  // Last step's pose for drawing, then the clocks that may run below zero.
  void start_clocks(Ship& s) const {
    s.px = s.x;
    s.py = s.y;
    s.pa = s.angle;
    s.age += dt;
    s.think -= dt;
    s.fire -= dt;
    s.rocket -= dt;
    s.rift_clock -= dt;
    count_down(s.fan_clock, dt);
  }

  // The fan emitter follows its charge; heat bleeds off, faster while venting.
  void cool(Ship& s) const {
    s.fan_open = approach(s.fan_open, s.fan_charge, FAN_OPEN_RATE, dt);
    count_down(s.contact_cooldown, dt);
    count_down(s.impact_clock, dt);
    count_down(s.vent, dt);
    s.heat = std::max(0.0, s.heat - dt * (s.vent > 0 ? VENT_COOLING_PER_S : HEAT_COOLING_PER_S));
    s.vent_mix = approach(s.vent_mix, s.vent > 0 ? 1 : 0, VENT_MIX_RATE, dt);
  }

  // Rank glows, the health bar, wear, veteran stripes and the crown.
  void update_looks(Ship& s) const {
    for (double& g : s.rank_glow) g = std::max(0.0, g - dt / RANK_GLOW_SECONDS);
    arena.update_health_display(s, dt);
    const double wear = clamp(1 - s.hp / max_hull(s.level), 0, 1);
    s.scar_mix = approach(s.scar_mix, wear, SCAR_RATE, dt);
    s.veteran_mix = approach(s.veteran_mix, std::min(VETERAN_STRIPES, s.rounds_survived), VETERAN_RATE, dt);
    s.crown_mix = approach(s.crown_mix, s.void_crown > 0 ? 1 : 0, CROWN_RATE, dt);
  }

  void count_down_weapon_clocks(Ship& s) const {
    s.lance_clock -= dt;
    s.pulse_clock -= dt;
    for (double* t : {&s.recharge_delay, &s.hit, &s.upgrade, &s.absorb, &s.shield_flash, &s.muzzle_flash,
                      &s.lance_flash, &s.swarm_flash, &s.shield_ripple, &s.fan_flash})
      count_down(*t, dt);
  }

  // Power mixes, and how ready the lances and the missile pods look.
  void update_readiness(Ship& s) const {
    for (int i = 0; i < 4; ++i) {
      const int rank = s.power_rank(i);
      approach_snap(s.power_mix[i], rank > 0 ? 1 : 0, POWER_MIX_RATE, dt);
      approach_snap(s.tier_mix[i], rank, TIER_MIX_RATE, dt);
    }
    const double lance_ready = 1 - clamp(s.lance_clock / LANCE_COOLDOWN[std::max(1, s.overdrive)], 0, 1);
    s.rail_charge = approach(s.rail_charge, lance_ready, READINESS_RATE, dt);
    for (int k = 0; k < 3; ++k) {
      const double fill = clamp((1 - s.rocket / SWARM_COOLDOWN[s.swarm]) * 3 - k, 0, 1);
      s.pod_charge[k] = approach(s.pod_charge[k], fill, READINESS_RATE, dt);
    }
  }

  // Aegis: regeneration, fading late in a long, thinned-out round, and the pulse.
  void tend_aegis(Ship& s) const {
    if (s.recharge_delay <= 0) {
      double fatigue = 1;
      if (alive.size() <= AEGIS_FATIGUE_FIELD && !arena.boss_active())
        fatigue = 1 - AEGIS_FATIGUE * ease((arena.time - arena.round_start - AEGIS_FATIGUE_AFTER_S) /
                                           AEGIS_FATIGUE_RAMP_S);
      const double gain = std::min(SHIELD_CAPACITY[s.aegis] - s.shield, SHIELD_REGEN[s.aegis] * dt * fatigue);
      s.shield += gain;
      arena.stats.regenerated += gain;
    }
    if (s.pulse_clock <= 0 && threatened(s)) arena.shield_pulse(s);
  }

  // A decision every THINK_INTERVAL, the helm's steering, boost.
  void decide(Ship& s, bool piloted) const {
    if (s.think <= 0) {
      if (piloted)
        arena.aim_player(s, alive);
      else
        arena.think(s, alive);
      s.think += THINK_INTERVAL;
    }
    if (piloted) arena.steer_player(s);
    arena.update_boost(s, dt);
  }

  void turn(Ship& s, bool piloted) const {
    const double limit =
        (piloted ? HELM_TURN_LIMIT : PILOT_TURN_LIMIT) + OVERDRIVE_TURN_PER_RANK * s.overdrive;
    const double wanted_turn = clamp(angle_delta(s.command, s.angle) * TURN_GAIN, -limit, limit);
    s.omega = approach(s.omega, wanted_turn, piloted ? HELM_TURN_RATE : PILOT_TURN_RATE, dt);
    s.angle += s.omega * dt;
  }

  // Speed, and the helm keeps its ship inside the world.
  void move(Ship& s, bool piloted) const {
    const double wanted_speed = s.speed * (1 + MORPH_SPEED_GAIN * s.morph) * OVERDRIVE_SPEED[s.overdrive] *
                                s.throttle * (1 + BOOST_SPEED_GAIN * s.boost_mix);
    const double rate = piloted ? HELM_SPEED_RATE : PILOT_SPEED_RATE;
    s.vx = approach(s.vx, pmath::cos(s.angle) * wanted_speed, rate, dt);
    s.vy = approach(s.vy, pmath::sin(s.angle) * wanted_speed, rate, dt);
    s.x += s.vx * dt;
    s.y += s.vy * dt;
    if (piloted) keep_inside(s);
  }

  void keep_inside(Ship& s) const {
    if (s.x < HELM_MARGIN || s.x > arena.w - HELM_MARGIN) {
      s.x = clamp(s.x, HELM_MARGIN, arena.w - HELM_MARGIN);
      s.vx = 0;
    }
    if (s.y < HELM_MARGIN || s.y > arena.h - HELM_MARGIN) {
      s.y = clamp(s.y, HELM_MARGIN, arena.h - HELM_MARGIN);
      s.vy = 0;
    }
  }

  // Hull growth, and a level for every HULL_RANK_XP of experience.
  void grow(Ship& s) const {
    approach_snap(s.morph, s.level, MORPH_RATE, dt);
    const int earned = std::min(MAX_HULL_LEVEL, static_cast<int>(std::floor(s.xp / HULL_RANK_XP)));
    if (earned > s.level) {
      s.level = earned;
      s.hp = std::min(max_hull(s.level), s.hp + LEVEL_UP_REPAIR);
      s.upgrade = UPGRADE_FLASH_SECONDS;
      arena.stats.upgrades += 1;
      arena.rings.push_back({s.x, s.y, arena.time, LEVEL_UP_RING_SECONDS, s.color, LEVEL_UP_RING_RADIUS});
    }
  }

  // A hostile bolt close enough for the aegis pulse to be worth it.
  bool threatened(const Ship& s) const {
    const double reach = 0.85 * PULSE_RADIUS[s.aegis];
    for (const Bolt& b : arena.bolts)
      if (b.life > 0 && arena.hostile(b.owner, s.id) && pmath::hypot(b.x - s.x, b.y - s.y) < reach)
        return true;
    return false;
  }

  void weapons(Ship& s) {
    bool fan_aimed = false;
    Ship* t = find_ship(by_id, s.target);
    // Checked once: heat or a vent started by one weapon does not stop the next.
    if (t && t->alive && arena.hostile(s.id, t->id) && s.age > ARRIVAL_SECONDS && s.vent <= 0) {
      const double d = pmath::hypot(t->x - s.x, t->y - s.y);
      if (s.void_crown > 0 && s.rift_clock <= 0 && d < RIFT_RANGE) arena.fire_rift(s, *t);
      const double aim = arena.firing_angle(s, *t);
      const double off = std::fabs(angle_delta(aim, s.angle));
      if (s.fan_charge <= 0 && s.fan_flash <= GUN_AFTER_FAN_FLASH && s.fire <= 0 && d < GUN_RANGE &&
          off < GUN_CONE)
        arena.shoot(s, aim);
      if (s.spread > 0 && s.fan_clock <= 0 && d < FAN_RANGE && off < FAN_CONE) {
        fan_aimed = true;
        s.fan_charge = std::min(1.0, s.fan_charge + dt / FAN_WINDUP);
        if (s.fan_charge >= 1) arena.fire_fan(s, aim);
      }
      if (s.overdrive > 0 && s.lance_clock <= 0 && d < LANCE_RANGE) {
        const double lance_aim = arena.firing_angle(s, *t, LANCE_SPEED[s.overdrive]);
        if (std::fabs(angle_delta(lance_aim, s.angle)) < LANCE_CONE) arena.fire_lances(s, lance_aim);
      }
      if ((s.swarm > 0 || s.level >= MISSILE_HULL_LEVEL) && s.rocket <= 0 && d < MISSILE_RANGE &&
          off < (s.swarm > 0 ? SWARM_CONE : MISSILE_CONE))
        arena.launch_missiles(s, alive);
    }
    // An interrupted wind-up drains away.
    if (!fan_aimed) s.fan_charge = std::max(0.0, s.fan_charge - dt / FAN_DRAIN_SECONDS);
  }
};

// The flight and hits of one bolt.
struct BoltPhase {
  Arena& arena;
  const ShipList& combatants;
  double dt;

  void run(Bolt& b) {
    if (b.life <= 0) return;
    b.px = b.x;
    b.py = b.y;
    b.age += dt;

    Ship* t = find_ship(combatants, b.target);
    if (b.guided && (!t || !t->alive || !arena.hostile(b.owner, t->id))) t = retarget(b);
    if (b.guided && t && t->alive) home(b, *t);

    b.x += b.vx * dt;
    b.y += b.vy * dt;
    b.life -= dt;

    if (b.guided) {
      b.trail_clock += dt;
      if (b.trail_clock >= TRAIL_SAMPLE_SECONDS) {
        b.trail.push({b.x, b.y, arena.time});
        b.trail_clock -= TRAIL_SAMPLE_SECONDS;
      }
    }
    hits(b);
  }

  Ship* retarget(Bolt& b) {
    Ship* best = nullptr;
    double best_d2 = 0;
    for (const auto& c : combatants) {
      if (!c->alive || !arena.hostile(b.owner, c->id)) continue;
      const double d2 = (c->x - b.x) * (c->x - b.x) + (c->y - b.y) * (c->y - b.y);
      if (!best || d2 < best_d2) {
        best = c.get();
        best_d2 = d2;
      }
    }
    b.target = best ? best->id : -1;
    return best;
  }

  void home(Bolt& b, const Ship& t) const {
    double turn, speed;
    switch (b.kind) {
      case BoltKind::Rift:
        turn = RIFT_TURN;
        speed = RIFT_SPEED;
        break;
      case BoltKind::DreadSeeker:
        turn = DREAD_SEEKER_TURN;
        speed = DREAD_SEEKER_SPEED + DREAD_SEEKER_SPEED_GAIN * ease(b.age / DREAD_SEEKER_SPEED_UP);
        break;
      default:
        turn = SWARM_TURN[b.power_level];
        speed = SWARM_LAUNCH_SPEED +
                (SWARM_SPEED[b.power_level] - SWARM_LAUNCH_SPEED) * ease(b.age / SWARM_SPEED_UP);
        break;
    }
    const double heading = pmath::atan2(b.vy, b.vx);
    const double wanted =
        pmath::atan2(t.y + HOMING_LEAD_SECONDS * t.vy - b.y, t.x + HOMING_LEAD_SECONDS * t.vx - b.x);
    const double turned = heading + clamp(angle_delta(wanted, heading), -turn * dt, turn * dt);
    b.vx = pmath::cos(turned) * speed;
    b.vy = pmath::sin(turned) * speed;
  }

  void hits(Bolt& b) {
    for (const auto& cp : combatants) {
      Ship& c = *cp;
      if (!c.alive || !arena.hostile(b.owner, c.id) || b.struck.contains(c.id) || c.age < ARRIVAL_SECONDS)
        continue;
      if (!arena.bolt_hits(b, c)) continue;
      Ship* owner = find_ship(combatants, b.owner);
      arena.damage_ship(c, b.damage, owner, pmath::atan2(-b.vy, -b.vx));
      b.struck.insert(c.id);
      b.pierce -= 1;
      if (b.kind == BoltKind::Rift) arena.chain_rift(b, c, combatants, owner);
      if (b.kind == BoltKind::Swarm) splash(b, c, owner);
      if (b.pierce <= 0) {
        b.life = -1;
        return;
      }
      b.damage *= PIERCE_DAMAGE_KEPT;
    }
  }

  // Splash ignores the struck set and the arrival immunity.
  void splash(const Bolt& b, const Ship& struck, Ship* owner) {
    const double radius = SWARM_BLAST[b.power_level];
    arena.rings.push_back({b.x, b.y, arena.time, SPLASH_RING_SECONDS, PURPLE, radius});
    for (const auto& op : combatants) {
      Ship& o = *op;
      if (&o == &struck || !o.alive || !arena.hostile(b.owner, o.id)) continue;
      const double d = pmath::hypot(o.x - b.x, o.y - b.y);
      if (d >= radius) continue;
      arena.damage_ship(o, SWARM_SPLASH[b.power_level] * (1 - d / radius), owner,
                        pmath::atan2(b.y - o.y, b.x - o.x));
      arena.stats.splash_hits += 1;
    }
  }
};

void Arena::step(double dt) {
  // The clock: a running sum of steps.
  time += dt;

  // Sides as they stand; the mothership moves first and may add or remove fighters.
  refresh_factions();
  update_mothership(living(), dt);

  // Working lists for the step. They hold shared pointers, so ships that die
  // or are dropped later in the step stay valid here until it ends.
  ShipList alive = living();
  const ShipList fighting = combatants(alive);

  ShipPhase ship_phase{*this, alive, fighting, dt};
  for (const auto& s : alive) ship_phase.run(*s);

  update_hull_contacts(alive);
  update_asteroids(alive, dt);
  update_pulses(alive, dt);

  // Bolts. Hits may add bolts (rift chains), so walk by index.
  BoltPhase bolt_phase{*this, fighting, dt};
  for (std::size_t i = 0; i < bolts.size(); ++i) bolt_phase.run(bolts[i]);
  drop_spent_bolts();

  // Survivors; a piloted ship that was lost hands back the helm.
  alive = living();
  if (player_id && !find_ship(alive, *player_id)) release_control();

  update_crystals(alive, dt);
  expire_effects();
  sample_trails(alive);
  decide_round();

  // The camera frames the survivors counted before the round was decided: in
  // the step that starts a new round it still frames the old round's last
  // fighters, not the incoming fleet.
  update_camera(dt, alive);
}

// Spent bolts, and bolts well outside the world.
void Arena::drop_spent_bolts() {
  std::erase_if(bolts, [this](const Bolt& b) {
    return b.life <= 0 ||
           !(b.x > -BOLT_MARGIN && b.x < w + BOLT_MARGIN && b.y > -BOLT_MARGIN && b.y < h + BOLT_MARGIN);
  });
}

// Effects that have run their course.
void Arena::expire_effects() {
  expire(rift_arcs, [this](const RiftArc& e) { return time - e.born >= RIFT_ARC_SECONDS; });
  expire(hull_shards, [this](const HullShard& e) { return time - e.born >= e.life; });
  expire(fading_trails, [this](const FadingTrail& e) { return time - e.born >= FADING_TRAIL_SECONDS; });
  expire(collapses, [this](const Collapse& e) { return time - e.born >= COLLAPSE_SECONDS; });
  expire(hit_sparks, [this](const HitSpark& e) { return time - e.born >= HIT_SPARK_SECONDS; });
  expire(fragments, [this](const Fragment& e) { return time - e.born >= e.life; });
  expire(rings, [this](const Ring& e) { return time - e.born >= e.life; });
}

// Exhaust trails, sampled every TRAIL_SAMPLE_SECONDS of the running clock.
void Arena::sample_trails(const ShipList& alive) {
  if (time - last_trail >= TRAIL_SAMPLE_SECONDS) {
    for (const auto& s : alive) {
      const Points tips = engine_tips(*s, s->x, s->y, s->angle, time);
      ShipTrailSample sample;
      sample.ports = static_cast<int>(tips.size());
      for (int k = 0; k < sample.ports; ++k) {
        sample.tips[2 * k] = tips[k].x;
        sample.tips[2 * k + 1] = tips[k].y;
      }
      sample.time = time;
      s->trail.push(sample);
    }
    last_trail = time;
  }
}

void Arena::update_camera(double dt, const ShipList& alive) {
  prev_camera = {camera_x, camera_y, zoom};
  if (alive.empty()) return;

  double target_x = w / 2, target_y = h / 2, target_zoom = 1;
  if (!boss_active() && !player_id) {
    // Close in as fighters fall, but keep every fighter in view with a margin.
    double minx = alive[0]->x, maxx = minx, miny = alive[0]->y, maxy = miny;
    for (const auto& s : alive) {
      minx = std::min(minx, s->x);
      maxx = std::max(maxx, s->x);
      miny = std::min(miny, s->y);
      maxy = std::max(maxy, s->y);
    }
    const double n = static_cast<double>(alive.size());
    target_zoom = clamp(std::min({1 + (FLEET_SIZE - n) * ZOOM_PER_FALLEN, w / (maxx - minx + VIEW_MARGIN_X),
                                  h / (maxy - miny + VIEW_MARGIN_Y)}),
                        1, MAX_ZOOM);
    target_x = clamp((minx + maxx) / 2, w / (2 * target_zoom), w - w / (2 * target_zoom));
    target_y = clamp((miny + maxy) / 2, h / (2 * target_zoom), h - h / (2 * target_zoom));
  }
  const double rate = player_id ? HELM_CAMERA_RATE : CAMERA_RATE;
  camera_x = approach(camera_x, target_x, rate, dt);
  camera_y = approach(camera_y, target_y, rate, dt);
  zoom = approach(zoom, target_zoom, rate, dt);
}

}  // namespace lumarch
