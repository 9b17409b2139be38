#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"
#include "battle/mothership_shapes.hpp"

namespace lumarch {

namespace {

double distance(double ax, double ay, double bx, double by) {
  return pmath::hypot(bx - ax, by - ay);
}

int side_of(int id) {
  // A negative odd id leaves -1 here, so the test is against 0, not 1.
  return id % 2 != 0 ? 1 : -1;
}

struct Steer {
  double x = 0, y = 0;
  void add(double dx, double dy) {
    x += dx;
    y += dy;
  }
  // Drops all terms added so far, so a call to set must come before the add calls that should
  // survive it.
  void set(Vec2 v) {
    x = v.x;
    y = v.y;
  }
};

// Choosing a target: the nearest few, nearer still for the dangerous (by
// powers, a crown counting double, and kills), picked at random by weight,
// chosen again after a while.
constexpr double CROWN_THREAT = 2.0;
constexpr double THREAT_PRESSURE = 0.045;
constexpr double KILL_PRESSURE = 0.012;
constexpr double MAX_PRESSURE = 0.6;
constexpr std::size_t TARGET_CANDIDATES = 3;
constexpr double TARGET_WEIGHT_OFFSET = 120;
constexpr double MIN_RETARGET_SECONDS = 4.5;
constexpr double MAX_RETARGET_SECONDS = 8;

// Pursuit: the lead, in seconds of the target's motion per the distance
// flown in 1.8 s, held to its limits; beyond the flank distance fighters
// aim to the side of the target's path, by up to MAX_FLANK.
constexpr double LEAD_FLIGHT_SECONDS = 1.8;
constexpr double MIN_LEAD = 0.25;
constexpr double MAX_LEAD = 1.4;
constexpr double FLANK_FROM = 190;
constexpr double FLANK_GAIN = 0.28;
constexpr double MAX_FLANK = 90;
// Close behind a target in front, a fighter eases off.
constexpr double EASE_OFF_RANGE = 220;
constexpr double EASE_OFF_ANGLE = 0.7;
constexpr double EASE_OFF_THROTTLE = 0.85;
constexpr double ESCAPE_THROTTLE = 1.18;
// An attack run ends in a break-away: after passing the target, after
// staying too close, or after too long or too much turning.
constexpr double CLOSE_RANGE = 155;
constexpr double PASS_RANGE = 135;
constexpr double PASS_ANGLE = 1.05;
constexpr double MAX_CLOSE_SECONDS = 0.85;
constexpr double MAX_ATTACK_SECONDS = 4.2;
constexpr double MAX_ATTACK_TURN = 3.5;

// Nobody to fight: the wandering point's reach and pace about the world's centre.
constexpr double WANDER_X = 400;
constexpr double WANDER_Y = 160;
constexpr double WANDER_X_RATE = 0.3;
constexpr double WANDER_Y_RATE = 0.4;

// Salvage: a fighter heads straight for its own crystal from beyond this share
// of the magnet's reach, and leans towards any crystal ahead within reach.
constexpr double OWN_CRYSTAL_REACH = 0.85;
constexpr double SALVAGE_THROTTLE = 1.12;
constexpr double SALVAGE_RANGE = 260;
constexpr double SALVAGE_ANGLE = 1.3;
constexpr double SALVAGE_KEEP = 0.65;
constexpr double SALVAGE_LEAN = 0.75;

// The mothership: its hull is judged where both will be this many seconds
// ahead; within the clear gap fighters are pushed off, much closer they flee
// to a waypoint out and to one side.
constexpr double BOSS_LOOKAHEAD_SECONDS = 1.05;
constexpr double BOSS_CLEAR_GAP = 165;
constexpr double BOSS_PUSH_SPAN = 80;
constexpr double BOSS_MAX_PUSH = 4.5;
constexpr double BOSS_THROTTLE = 1.12;
constexpr double BOSS_FLEE_GAP = 110;
constexpr double BOSS_FLEE_SOON = 0.2;
constexpr double BOSS_FLEE_OUT = 320;
constexpr double BOSS_FLEE_SIDE = 140;
constexpr double BOSS_FLEE_MARGIN_X = 70;
constexpr double BOSS_FLEE_MARGIN_Y = 65;
constexpr double BOSS_FLEE_SECONDS = 1.6;
// A charging beam is dodged once it has charged a while, from a lane this
// wide about each ray, pushed harder by the higher tiers.
constexpr double BEAM_DODGE_AFTER = 0.5;
constexpr double BEAM_DODGE_LANE = 80;
constexpr double BEAM_DODGE_PUSH = 0.9;
constexpr double BEAM_DODGE_TIER_PUSH = 0.25;

// The border: margins, and how far it closes in (a share of the width) as a
// round drags on past BORDER_CLOSES_AFTER.
constexpr double BORDER_X = 80;
constexpr double BORDER_Y = 78;
constexpr double BORDER_CLOSES_AFTER = 55;
constexpr double BORDER_CLOSE_SECONDS = 60;
constexpr double BORDER_MAX_INSET = 0.25;
constexpr double BORDER_PUSH = 3;
constexpr double BORDER_RAMP_X = 95;
constexpr double BORDER_RAMP_Y = 75;

// Neighbours closer than this push each other apart.
constexpr double SEPARATION_RANGE = 70;
constexpr double SEPARATION_PUSH = 1.2;

// Asteroids: the look-ahead in seconds, the miss distance beyond a rock's
// radius that still counts, and the push.
constexpr double ASTEROID_HORIZON_SECONDS = 1.6;
constexpr double ASTEROID_REACH_SCALE = 1.05;
constexpr double ASTEROID_CLEARANCE = 50;
constexpr double ASTEROID_PUSH = 2.6;

// Bolts passing within DODGE_MISS pixels between DODGE_FROM and DODGE_UNTIL
// seconds from now are sidestepped, at most MAX_DODGES of them.
constexpr double DODGE_FROM = 0.06;
constexpr double DODGE_UNTIL = 0.45;
constexpr double DODGE_MISS = 29;
constexpr double DODGE_PUSH = 0.7;
constexpr int MAX_DODGES = 2;

// A break-away: candidate headings off the current one, how far out the
// waypoint lies, the world's margins, the score's weights, and how long it lasts.
constexpr double BREAK_AWAY_OFFSETS[] = {0, 0.65, -0.65, 1.3, -1.3};
constexpr double BREAK_AWAY_REACH = 390;
constexpr double BREAK_AWAY_MARGIN_X = 90;
constexpr double BREAK_AWAY_MARGIN_Y = 80;
constexpr double BREAK_AWAY_FROM_SELF = 0.45;
constexpr double BREAK_AWAY_PER_RADIAN = 70;
constexpr double BREAK_AWAY_SECONDS = 1.9;
constexpr double BREAK_AWAY_STAGGER = 0.13;

// A crystal to steer for, and whether it is the ship's own (its kill's, or special).
struct Sought {
  const Crystal* crystal = nullptr;
  bool own = false;
};

// One pilot's decision: a target, a wish to fly at it (or after a wandering
// point), then the terms that bend the wish; the result is the ship's command.
struct Pilot {
  Arena& arena;
  Ship& s;
  const ShipList& alive;

  void decide() {
    const ShipList enemies = enemies_of_ship();
    Ship* t = find_ship(enemies, s.target);
    s.retarget -= THINK_INTERVAL;
    if (!t || s.retarget <= 0) t = choose_target(enemies);
    const Vec2 dir = t ? pursue(*t) : wander();
    Steer steer;
    steer.set(unit(dir.x, dir.y));
    steer_for_salvage(steer);
    if (arena.boss_active()) {
      keep_off_boss_hull(steer);
      dodge_boss_beam(steer);
    }
    keep_inside_border(steer);
    keep_apart(steer);
    avoid_asteroids(steer);
    dodge_bolts(steer);
    s.command = pmath::atan2(steer.y, steer.x);
  }

  // Enemies, fighters first and then the mothership.
  ShipList enemies_of_ship() const {
    ShipList enemies;
    for (const auto& o : arena.combatants(alive))
      if (o->alive && arena.hostile(s.id, o->id)) enemies.push_back(o);
    return enemies;
  }

  // A fresh choice among the nearest few; it switches targets whenever it can.
  Ship* choose_target(const ShipList& enemies) const {
    std::vector<double> priority;
    for (const auto& o : enemies) {
      const double threat = o->overdrive + o->aegis + o->swarm + o->spread + CROWN_THREAT * o->void_crown;
      const double pressure = 1 + std::min(MAX_PRESSURE, threat * THREAT_PRESSURE + o->kills * KILL_PRESSURE);
      priority.push_back(distance(s.x, s.y, o->x, o->y) / pressure);
    }
    std::vector<std::size_t> order(enemies.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return priority[a] < priority[b]; });
    if (order.size() > TARGET_CANDIDATES) order.resize(TARGET_CANDIDATES);
    if (order.size() > 1) std::erase_if(order, [&](std::size_t i) { return enemies[i]->id == s.target; });
    Ship* t = nullptr;
    if (!order.empty()) {
      std::vector<double> weights;
      for (std::size_t i : order) weights.push_back(1 / (TARGET_WEIGHT_OFFSET + priority[i]));
      t = enemies[order[arena.rng.weighted(weights)]].get();
    }
    s.retarget = arena.rng.uniform(MIN_RETARGET_SECONDS, MAX_RETARGET_SECONDS);
    s.attack_time = s.attack_turn = s.close_time = 0;
    return t;
  }

  // Pursuit with lead; far away, fighters split to both flanks of the
  // target's path. An escape, or a run that has gone on too long, heads for
  // the break-away's waypoint instead.
  Vec2 pursue(const Ship& t) {
    s.target = t.id;
    const double d = distance(s.x, s.y, t.x, t.y);
    const double lead = clamp(d / (s.speed * LEAD_FLIGHT_SECONDS), MIN_LEAD, MAX_LEAD);
    const Vec2 u = unit(t.vx, t.vy);
    const double flank = clamp((d - FLANK_FROM) * FLANK_GAIN, 0, MAX_FLANK) * side_of(s.id);
    const Vec2 dir{t.x + lead * t.vx - flank * u.y - s.x, t.y + lead * t.vy + flank * u.x - s.y};
    const double bearing = pmath::atan2(t.y - s.y, t.x - s.x);
    const double off = std::fabs(angle_delta(bearing, s.angle));
    s.throttle = d < EASE_OFF_RANGE && off < EASE_OFF_ANGLE ? EASE_OFF_THROTTLE : 1;

    if (arena.time < s.escape_until) {
      s.throttle = ESCAPE_THROTTLE;
      s.close_time = 0;
      return to_waypoint();
    }
    s.close_time = d < CLOSE_RANGE ? s.close_time + THINK_INTERVAL : 0;
    s.attack_time += THINK_INTERVAL;
    s.attack_turn += std::fabs(s.omega) * THINK_INTERVAL;
    const bool passed = d < PASS_RANGE && off > PASS_ANGLE;
    if (passed || s.close_time > MAX_CLOSE_SECONDS || s.attack_time > MAX_ATTACK_SECONDS ||
        s.attack_turn > MAX_ATTACK_TURN) {
      break_away(t);
      return to_waypoint();
    }
    return dir;
  }

  Vec2 to_waypoint() const { return {s.waypoint_x - s.x, s.waypoint_y - s.y}; }

  // Nobody to fight: drift after a slowly wandering point.
  Vec2 wander() const {
    s.target = -1;
    const double t = arena.time;
    return {0.5 * arena.w + WANDER_X * pmath::cos(WANDER_X_RATE * t) - s.x,
            0.5 * arena.h + WANDER_Y * pmath::sin(WANDER_Y_RATE * t) - s.y};
  }

  // The waypoint that leads furthest from the target with the least turning.
  void break_away(const Ship& t) const {
    const double w = arena.w, h = arena.h;
    double best_score = 0, best_x = 0, best_y = 0;
    bool first = true;
    for (double off : BREAK_AWAY_OFFSETS) {
      const double x = clamp(s.x + BREAK_AWAY_REACH * pmath::cos(s.angle + off), BREAK_AWAY_MARGIN_X,
                             w - BREAK_AWAY_MARGIN_X);
      const double y = clamp(s.y + BREAK_AWAY_REACH * pmath::sin(s.angle + off), BREAK_AWAY_MARGIN_Y,
                             h - BREAK_AWAY_MARGIN_Y);
      const double score = distance(x, y, t.x, t.y) + BREAK_AWAY_FROM_SELF * distance(x, y, s.x, s.y) -
                           BREAK_AWAY_PER_RADIAN * std::fabs(off);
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
    s.escape_until = arena.time + BREAK_AWAY_SECONDS + (s.id % 4) * BREAK_AWAY_STAGGER;
    s.attack_time = s.attack_turn = s.close_time = 0;
    s.throttle = ESCAPE_THROTTLE;
    arena.stats.breakaways += 1;
  }

  // The nearest free crystal this ship may take, or better the nearest of its own.
  Sought sought_crystal() const {
    const Crystal* own = nullptr;
    const Crystal* nearest = nullptr;
    double own_d2 = 0, nearest_d2 = 0;
    for (const Crystal& c : arena.crystals) {
      if (c.collector >= 0 || !arena.available_crystal(s, c)) continue;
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
    if (own) return {own, true};
    return {nearest, false};
  }

  // Straight for one's own crystal; a lean towards any other close ahead.
  void steer_for_salvage(Steer& steer) const {
    const Sought sought = sought_crystal();
    if (!sought.crystal) return;
    const double dx = sought.crystal->x - s.x, dy = sought.crystal->y - s.y;
    const double dist = pmath::hypot(dx, dy);
    if (sought.own && dist > OWN_CRYSTAL_REACH * MAGNET_RADIUS) {
      steer.set(unit(dx, dy));
      s.throttle = SALVAGE_THROTTLE;
    } else if (arena.time >= s.escape_until && dist > MAGNET_RADIUS && dist < SALVAGE_RANGE &&
               std::fabs(angle_delta(pmath::atan2(dy, dx), s.angle)) < SALVAGE_ANGLE) {
      const Vec2 u = unit(dx, dy);
      steer = {SALVAGE_KEEP * steer.x + SALVAGE_LEAN * u.x, SALVAGE_KEEP * steer.y + SALVAGE_LEAN * u.y};
    }
  }

  // Off the mothership's hull where both will soon be; much closer, flee.
  void keep_off_boss_hull(Steer& steer) const {
    const Mothership& b = *arena.mothership;
    const double ahead = BOSS_LOOKAHEAD_SECONDS;
    const Points hull = arena.boss_points(b, b.x + ahead * b.vx, b.y + ahead * b.vy,
                                          b.angle + ahead * b.omega, MOTHERSHIP_OUTLINE);
    const Clearance c = polygon_clearance(s.x + ahead * s.vx, s.y + ahead * s.vy, hull);
    if (c.gap >= BOSS_CLEAR_GAP) return;
    const double push = clamp((BOSS_CLEAR_GAP - c.gap) / BOSS_PUSH_SPAN, 0, BOSS_MAX_PUSH);
    steer.add(c.nx * push, c.ny * push);
    s.throttle = std::max(s.throttle, BOSS_THROTTLE);
    if (c.gap < BOSS_FLEE_GAP && s.escape_until < arena.time + BOSS_FLEE_SOON) {
      const int side = side_of(s.id);
      s.waypoint_x = clamp(s.x + BOSS_FLEE_OUT * c.nx - BOSS_FLEE_SIDE * side * c.ny, BOSS_FLEE_MARGIN_X,
                           arena.w - BOSS_FLEE_MARGIN_X);
      s.waypoint_y = clamp(s.y + BOSS_FLEE_OUT * c.ny + BOSS_FLEE_SIDE * side * c.nx, BOSS_FLEE_MARGIN_Y,
                           arena.h - BOSS_FLEE_MARGIN_Y);
      s.escape_until = arena.time + BOSS_FLEE_SECONDS;
      steer.set(unit(s.waypoint_x - s.x, s.waypoint_y - s.y));
      s.throttle = ESCAPE_THROTTLE;
    }
  }

  // Out of the lane of a beam that is about to fire, away from its axis.
  void dodge_boss_beam(Steer& steer) const {
    const Mothership& b = *arena.mothership;
    if (!(b.beam_phase == BeamPhase::Charge && b.beam_elapsed > BEAM_DODGE_AFTER)) return;
    const Vec2 muzzle[] = {BOSS_BEAM_EMITTER};
    const Vec2 start = arena.boss_points(b, b.x, b.y, b.angle, muzzle)[0];
    const double ux = pmath::cos(b.beam_angle), uy = pmath::sin(b.beam_angle);
    const double rx = s.x - start.x, ry = s.y - start.y;
    const double along = rx * ux + ry * uy;
    const double across = -rx * uy + ry * ux;
    double spread = 0;
    for (double o : arena.boss_beam_offsets(b)) spread = std::max(spread, std::fabs(o));
    if (along > 0 && along < BOSS_BEAM_LENGTH &&
        std::fabs(across) < BEAM_DODGE_LANE + along * pmath::sin(spread)) {
      const double k = (across >= 0 ? 1 : -1) * (BEAM_DODGE_PUSH + BEAM_DODGE_TIER_PUSH * b.hunt_tier);
      steer.add(-uy * k, ux * k);
    }
  }

  // The border, closing in as a round drags on (not while the mothership is here).
  void keep_inside_border(Steer& steer) const {
    const double w = arena.w, h = arena.h;
    const double inset =
        arena.boss_active()
            ? 0
            : ease((arena.time - arena.round_start - BORDER_CLOSES_AFTER) / BORDER_CLOSE_SECONDS) *
                  BORDER_MAX_INSET;
    const double left = w * inset + BORDER_X, right = w * (1 - inset) - BORDER_X, top = BORDER_Y,
                 bottom = h - BORDER_Y;
    steer.add(BORDER_PUSH * std::max(0.0, (left - s.x) / BORDER_RAMP_X) -
                  BORDER_PUSH * std::max(0.0, (s.x - right) / BORDER_RAMP_X),
              BORDER_PUSH * std::max(0.0, (top - s.y) / BORDER_RAMP_Y) -
                  BORDER_PUSH * std::max(0.0, (s.y - bottom) / BORDER_RAMP_Y));
  }

  // Separation from neighbours.
  void keep_apart(Steer& steer) const {
    for (const auto& o : alive) {
      if (o.get() == &s) continue;
      const double d = distance(s.x, s.y, o->x, o->y);
      if (d > 0 && d < SEPARATION_RANGE) {
        const Vec2 u = unit(s.x - o->x, s.y - o->y);
        steer.add(u.x * (1 - d / SEPARATION_RANGE) * SEPARATION_PUSH,
                  u.y * (1 - d / SEPARATION_RANGE) * SEPARATION_PUSH);
      }
    }
  }

  // Off the path of incoming asteroids.
  void avoid_asteroids(Steer& steer) const {
    for (const Asteroid& a : arena.asteroids) {
      const double rx = s.x - a.x, ry = s.y - a.y;
      const double vx = s.vx - a.vx, vy = s.vy - a.vy;
      const double rv = rx * vx + ry * vy;
      const double soon = clamp(-rv / (vx * vx + vy * vy + 1), 0, ASTEROID_HORIZON_SECONDS);
      const double miss = pmath::hypot(rx + soon * vx, ry + soon * vy);
      const double reach = ASTEROID_REACH_SCALE * a.radius + ASTEROID_CLEARANCE;
      if (rx * a.vx + ry * a.vy > 0 && rv < 0 && miss < reach) {
        const Vec2 u = unit(a.vx, a.vy);
        const double k = (-rx * u.y + ry * u.x >= 0 ? 1 : -1) * ASTEROID_PUSH * (1 - miss / reach);
        steer.add(-u.y * k, u.x * k);
      }
    }
  }

  // Sidestep hostile bolts about to pass close by.
  void dodge_bolts(Steer& steer) const {
    int dodges = 0;
    for (const Bolt& b : arena.bolts) {
      if (!arena.hostile(b.owner, s.id)) continue;
      const double rx = b.x - s.x, ry = b.y - s.y;
      const double vx = b.vx - s.vx, vy = b.vy - s.vy;
      const double soon = -(rx * vx + ry * vy) / (vx * vx + vy * vy + 1);
      if (soon > DODGE_FROM && soon < DODGE_UNTIL &&
          pmath::hypot(rx + soon * vx, ry + soon * vy) < DODGE_MISS) {
        const double side = rx * s.vy - ry * s.vx > 0 ? 1 : -1;
        steer.add(-DODGE_PUSH * side * pmath::sin(s.angle), DODGE_PUSH * side * pmath::cos(s.angle));
        if (++dodges == MAX_DODGES) break;
      }
    }
  }
};

}  // namespace

void Arena::think(Ship& s, const ShipList& alive) {
  Pilot{*this, s, alive}.decide();
}

// Solves |r + v * tau| = p * tau for the flight time tau. A target at (400, 0) moving at (0, 300),
// with a resting shooter and p = 500, gives tau = 1 and an aim at (400, 300).
double Arena::firing_angle(const Ship& s, const Ship& target, double p) const {
  const double rx = target.x - s.x, ry = target.y - s.y;
  // Shots carry 30 % of the shooter's velocity.
  const double vx = target.vx - 0.3 * s.vx, vy = target.vy - 0.3 * s.vy;
  const double a = vx * vx + vy * vy - p * p;
  const double b = 2 * (rx * vx + ry * vy);
  const double c = rx * rx + ry * ry;
  const double disc = b * b - 4 * a * c;
  double tau = 0;
  // With no real root, or a too near zero to divide by, tau stays 0 and the angle points at the
  // target's present position.
  if (disc >= 0 && std::fabs(a) > 0.000000001) {
    const double root = std::sqrt(disc);
    const double t1 = (-b - root) / (2 * a), t2 = (-b + root) / (2 * a);
    double best = -1;
    // Keeps the smaller positive root, the earliest meeting; negative ones lie in the past.
    for (double t : {t1, t2})
      if (t > 0 && (best < 0 || t < best)) best = t;
    if (best > 0) tau = std::min(best, 1.65);
  }
  return pmath::atan2(ry + tau * vy, rx + tau * vx);
}

}  // namespace lumarch
