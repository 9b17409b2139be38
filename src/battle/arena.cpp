/*
 * Builds the battle world, turns elapsed time into fixed steps and carries the fleet from round to
 * round. The constructor sizes the world, then makes the backdrop and opens the first round; both
 * draw from rng, so their order shapes what a seed reproduces. When at most one fighter is left
 * and no mothership lives, decide_round() waits out a pause and calls new_round(), which keeps the
 * survivor and refills the fleet. Fighters stand in ships and the mothership apart from them,
 * while factions maps ids to colours for hostile().
 */
#include "battle/arena.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "base/portable_math.hpp"
#include "battle/layout.hpp"

namespace lumarch {

namespace {

// XORed into the seed, the masks give the three streams different starting points, so drawing from
// one does not shift the numbers of another.
constexpr std::uint64_t FX_SEED_MASK = 0x4E454F4E;
constexpr std::uint64_t LOOT_SEED_MASK = 0x4C4F4F54;

std::uint64_t entropy_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

// Scales every port position of a ship trail (live or fading); times are kept.
template <class Samples>
void scale_trail(Samples& trail, double sx, double sy) {
  for (auto& sample : trail)
    for (int k = 0; k < sample.ports; ++k) {
      // The coordinates lie in pairs: port 1 has its x in tips[2] and its y in tips[3].
      sample.tips[2 * k] *= sx;
      sample.tips[2 * k + 1] *= sy;
    }
}

}  // namespace

// ---------------------------------------------------------------- construction

Arena::Arena(double aspect, std::optional<std::int64_t> seed)
    : Arena(aspect, Seed{seed ? static_cast<std::uint64_t>(*seed) : entropy_seed()}) {}

Arena::Arena(double aspect, Seed seed)
    : rng(seed.value), fx_rng(seed.value ^ FX_SEED_MASK), loot_rng(seed.value ^ LOOT_SEED_MASK) {
  std::tie(w, h) = world_size(aspect);
  camera_x = w / 2;
  camera_y = h / 2;
  zoom = 1.0;
  // Starts equal to the camera, so the first frame has no camera movement to interpolate.
  prev_camera = {camera_x, camera_y, zoom};
  make_backdrop();
  new_round(true);
}

void Arena::make_backdrop() {
  stars.reserve(65);
  // Changing the number or order of these draws changes the fleet that follows for the same seed.
  for (int i = 0; i < 65; ++i) {
    Star s{};
    s.x = rng.uniform(0, w);
    s.y = rng.uniform(0, h);
    s.depth = rng.uniform(0.3, 1);
    s.color = rng.choice(COLORS);
    stars.push_back(s);
  }
  rocks.reserve(9);
  for (int i = 0; i < 9; ++i) {
    Rock r{};
    r.x = rng.uniform(0, w);
    r.y = rng.uniform(0, h);
    r.radius = rng.uniform(25, 74);
    r.phase = rng.uniform(0, TAU);
    r.color = rng.choice(COLORS);
    for (double& f : r.factors) f = rng.uniform(0.72, 1.1);
    rocks.push_back(r);
  }
}

// ---------------------------------------------------------------- time

void Arena::advance(double seconds) {
  // A stalled frame slows the battle rather than making it jump.
  accumulator += clamp(seconds, 0.0, 0.1);
  // What is left, less than one STEP, waits for the next call. A stall of 3 seconds adds only 0.1
  // to it.
  while (accumulator >= STEP) {
    step(STEP);
    accumulator -= STEP;
  }
}

// ---------------------------------------------------------------- resize

void Arena::resize(double aspect) {
  const auto [nw, nh] = world_size(aspect);
  if (std::fabs(nw - w) < 0.01 && std::fabs(nh - h) < 0.01) return;
  // Taken before w and h change at the end. If the width goes from 1000 to 1500, sx is 1.5 and a
  // ship at x = 200 moves to 300; speeds, angles and radii stay as they are.
  const double sx = nw / w;
  const double sy = nh / h;

  auto scale_ship = [&](Ship& s) {
    s.x *= sx;
    s.y *= sy;
    s.px *= sx;
    s.py *= sy;
    s.waypoint_x *= sx;
    s.waypoint_y *= sy;
    scale_trail(s.trail, sx, sy);
  };
  for (auto& s : ships) scale_ship(*s);
  // The mothership is not in ships, so it needs its own call. Its defense rays are dropped rather
  // than scaled.
  if (mothership) {
    scale_ship(*mothership);
    mothership->defense_rays.clear();
  }
  for (auto& b : bolts) {
    b.x *= sx;
    b.y *= sy;
    b.px *= sx;
    b.py *= sy;
    for (auto& t : b.trail) {
      t.x *= sx;
      t.y *= sy;
    }
  }
  for (auto& c : crystals) {
    c.x *= sx;
    c.y *= sy;
    c.px *= sx;
    c.py *= sy;
    c.start_x *= sx;
    c.start_y *= sy;
  }
  for (auto& a : asteroids) {
    a.x *= sx;
    a.y *= sy;
    a.px *= sx;
    a.py *= sy;
  }
  auto scale_xy = [&](auto& list) {
    for (auto& e : list) {
      e.x *= sx;
      e.y *= sy;
    }
  };
  scale_xy(pulses);
  scale_xy(hull_shards);
  scale_xy(stars);
  scale_xy(rocks);
  scale_xy(fragments);
  scale_xy(rings);
  scale_xy(collapses);
  scale_xy(hit_sparks);
  for (auto& arc : rift_arcs) {
    arc.x0 *= sx;
    arc.y0 *= sy;
    arc.x1 *= sx;
    arc.y1 *= sy;
  }
  for (auto& f : fading_trails) scale_trail(f.trail, sx, sy);
  camera_x *= sx;
  camera_y *= sy;
  prev_camera.x *= sx;
  prev_camera.y *= sy;
  w = nw;
  h = nh;
}

// ---------------------------------------------------------------- rounds and fleet

ShipList Arena::living() const {
  ShipList out;
  out.reserve(ships.size());
  for (const auto& s : ships)
    if (s->alive) out.push_back(s);
  return out;
}

// Starts the next round with the first living ship, if there is one, and a refilled fleet. The
// first round has no survivor to look for.
void Arena::new_round(bool initial) {
  round += 1;
  stats.rounds += 1;
  round_start = time;

  ShipPtr survivor;
  if (!initial)
    for (const auto& s : ships)
      if (s->alive) {
        survivor = s;
        break;
      }
  // The survivor's own shared pointer keeps it alive through this.
  ships.clear();
  if (survivor) {
    ships.push_back(survivor);
    survivor->hp = max_hull(survivor->level);
    survivor->upgrade = 1.5;
    // A shield of 1 is raised to 3, one of 9 is cut to 6, and 5 stays.
    survivor->shield = clamp(survivor->shield, 3, 6);
  }

  fill_fleet(initial);
  victory.reset();
  victory_at.reset();

  // A veteran is hunted: every sixth round won, or every round for a returning
  // champion at full rank.
  if (survivor && !boss_active()) {
    const Ship& s = *survivor;
    const bool champion = s.boss_victories > 0 && s.rounds_survived >= 6 && s.overdrive == 4 &&
                          s.aegis == 4 && s.swarm == 4 && s.spread == 4;
    // decide_round() has already counted the win that led here, so it weighs in this test.
    if (champion || s.rounds_survived >= s.next_hunt_round) start_mothership(*survivor);
  }

  // Keep only the sides that something still in play may need to know.
  IdSet needed;
  for (const auto& s : ships) needed.insert(s->id);
  // Bolts and pulses can outlast an owner cleared above, and hostile() still has to find its side.
  for (const auto& b : bolts) needed.insert(b.owner);
  for (const auto& p : pulses) needed.insert(p.owner);
  for (int id : boss_ids) needed.insert(id);
  std::erase_if(factions, [&](const auto& entry) { return !needed.contains(entry.first); });
}

// Drops the dead and tops the fleet up to FLEET_SIZE. Newcomers take the four edges in turn and
// move one lane on after every four: i = 5 is edge 1, lane 1, so it starts 142 to 160 beyond the
// right side, near half the height.
void Arena::fill_fleet(bool initial) {
  std::erase_if(ships, [](const ShipPtr& s) { return !s->alive; });
  const int missing = FLEET_SIZE - static_cast<int>(ships.size());
  for (int i = 0; i < missing; ++i) {
    const int edge = i % 4;
    const int lane = i / 4;
    const double spacing = lane * 52 + rng.uniform(0, 18);
    // Both lane values are drawn though an edge uses only one, so the choice of edge does not
    // change how far rng advances.
    const double lane_y = h * (0.3 + lane * 0.2) + rng.uniform(-10, 10);
    const double lane_x = w * (0.34 + lane * 0.16) + rng.uniform(-15, 15);

    Vec2 start, goal;
    switch (edge) {
      case 0:
        start = {-90 - spacing, lane_y};
        goal = {0.3 * w, h * (0.42 + lane * 0.08)};
        break;
      case 1:
        start = {w + 90 + spacing, lane_y};
        goal = {0.7 * w, h * (0.42 + lane * 0.08)};
        break;
      case 2:
        start = {lane_x, -85 - spacing};
        goal = {w * (0.4 + lane * 0.08), 0.35 * h};
        break;
      default:
        start = {lane_x, h + 85 + spacing};
        goal = {w * (0.4 + lane * 0.08), 0.65 * h};
        break;
    }

    // Drawn in statements of their own because C++ leaves the order of evaluating function
    // arguments open, and the seed's sequence depends on it.
    const double speed = rng.uniform(90, 108);
    const double fire = rng.uniform(0, 1);
    const double think = rng.uniform(0, 0.1);
    double xp = 0;
    if (!initial) {
      // One entry in four gives a newcomer a head start.
      static constexpr std::array<double, 4> START_XP{0, 0, 0, 4};
      xp = rng.choice(START_XP);
    }

    // Numbering runs on across rounds, so a bolt still in flight is not credited to a newcomer.
    const int id = next_id++;
    // The goal only sets the heading; it is not handed to the ship.
    const double heading = pmath::atan2(goal.y - start.y, goal.x - start.x);
    auto ship = std::make_shared<Ship>(id, start.x, start.y, heading, COLORS[id % 4], id % 6, speed);
    ship->fire = fire;
    ship->think = think;
    ship->xp = xp;
    ships.push_back(ship);
    factions[id] = ship->color;
  }
  refresh_factions();
}

// Rebuilds the list of distinct living colours, whose size hostile() uses to spot the last
// faction. It is a snapshot, so it has to be refreshed after a fighter joins, dies or changes
// colour.
void Arena::refresh_factions() {
  alive_colors.clear();
  for (const auto& s : ships) {
    if (s->alive && std::find(alive_colors.begin(), alive_colors.end(), s->color) == alive_colors.end())
      alive_colors.push_back(s->color);
    factions[s->id] = s->color;
  }
}

bool Arena::boss_active() const {
  return mothership && mothership->alive;
}

// Decides by id, so it also works for owners no longer in ships. The order of the tests matters:
// boss ids come before the truce, or the fleet and the mothership could not hurt each other.
bool Arena::hostile(int owner, int target) const {
  if (owner == target) return false;
  const bool owner_boss = boss_ids.contains(owner);
  const bool target_boss = boss_ids.contains(target);
  if (owner_boss || target_boss) return !(owner_boss && target_boss);
  if (boss_active()) return false;            // the fleet holds a truce against the mothership
  if (alive_colors.size() <= 1) return true;  // the last faction fights among itself
  const auto a = factions.find(owner);
  const auto b = factions.find(target);
  const bool has_a = a != factions.end();
  const bool has_b = b != factions.end();
  if (!has_a && !has_b) return false;  // two unknown ids count as one side
  // An id without a recorded side is hostile to one that has a side.
  if (has_a != has_b) return true;
  return !(a->second == b->second);
}

ShipList Arena::combatants(const ShipList& alive) const {
  // Works on a copy, so the caller's list stays free of the mothership.
  ShipList out(alive);
  if (boss_active()) out.push_back(mothership);
  return out;
}

// Works in two stages over repeated calls: the first that finds the round over stamps victory_at,
// and later ones wait until more than VICTORY_PAUSE has passed. new_round() clears the stamp,
// which arms this again.
void Arena::decide_round() {
  const ShipList alive = living();
  if (alive.size() > 1 || boss_active()) return;
  if (!victory_at) {
    victory_at = time;
    if (alive.empty()) {
      // With nobody left there is no winner, but victory_at stays set, so the pause still runs and
      // a fresh fleet follows.
      victory.reset();
      return;
    }
    Ship& winner = *alive.front();
    victory = winner.id;
    winner.rounds_survived += 1;
    note_sound(SoundKind::Victory, winner);
    rings.push_back({winner.x, winner.y, time, 2.0, winner.color, 220});
  } else if (time - *victory_at > VICTORY_PAUSE) {
    new_round();
  }
}

}  // namespace lumarch
