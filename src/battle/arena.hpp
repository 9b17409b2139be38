// One battle world. Its operations are grouped by concern across several
// source files: arena.cpp (build, advance, resize, rounds, fleet), tick.cpp
// (the fixed step), helm.cpp (piloting and sound events), render.cpp (frame).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "battle/model.hpp"
#include "battle/random.hpp"

typedef struct _cairo cairo_t;

namespace lumarch {

using ShipPtr = std::shared_ptr<Ship>;
// Working lists of a step hold shared pointers, so a round change or a fleet
// fill inside the step never frees a ship that a list still points at.
using ShipList = std::vector<ShipPtr>;

struct Camera {
  double x = 0, y = 0, zoom = 1;
  bool operator==(const Camera&) const = default;
};

class Arena {
 public:
  // `aspect` is the view's width over its height; without a seed the streams
  // are seeded from system entropy. Throws std::invalid_argument for an
  // aspect that is not finite or outside 0.1-12.
  explicit Arena(double aspect = 32.0 / 9.0, std::optional<std::int64_t> seed = std::nullopt);
  // Ships are shared with the working lists; a copy would alias them.
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // ---- life of the arena
  void advance(double seconds);
  void resize(double aspect);
  void new_round(bool initial = false);
  void fill_fleet(bool initial = false);
  void refresh_factions();
  bool boss_active() const;
  bool hostile(int owner, int target) const;
  ShipList combatants(const ShipList& alive) const;
  void step(double dt);

  // ---- helm and sound events
  ShipPtr player_ship() const;
  void note_sound(const char* kind, const Ship& ship, const Ship* other = nullptr);

  // ---- drawing (never writes the arena)
  void render(cairo_t* ctx, int width, int height) const;

  // ---- state
  Stream rng;
  Stream fx_rng;
  Stream loot_rng;
  double w = 0, h = 0;
  double time = 0;
  double accumulator = 0;
  ShipList ships;
  std::vector<Bolt> bolts;
  std::vector<Crystal> crystals;
  std::vector<Pulse> pulses;
  std::vector<Asteroid> asteroids;
  std::vector<Ring> rings;
  std::vector<Fragment> fragments;
  std::vector<Collapse> collapses;
  std::vector<HitSpark> hit_sparks;
  std::vector<RiftArc> rift_arcs;
  std::vector<FadingTrail> fading_trails;
  std::vector<HullShard> hull_shards;
  std::vector<double> hazard_queue;
  double next_hazard_time = 16.0;
  std::optional<int> player_id;
  Vec2 pointer{0.5, 0.5};
  bool boost_held = false;
  Bounded<SoundEvent, AUDIO_EVENT_CAP> audio_events;
  int next_id = 0;
  std::shared_ptr<Mothership> mothership;
  IdSet boss_ids;
  std::map<int, Color> factions;
  std::vector<Color> alive_colors;
  int round = 0;
  double round_start = 0;
  std::optional<int> victory;
  std::optional<double> victory_at;
  double last_trail = 0;
  double camera_x = 0, camera_y = 0, zoom = 1.0;
  Camera prev_camera;
  Stats stats;
  std::vector<Star> stars;
  std::vector<Rock> rocks;

  // Living fighters of `ships`, in list order.
  ShipList living() const;

 private:
  struct Seed {
    std::uint64_t value;
  };
  Arena(double aspect, Seed seed);
  void make_backdrop();
  void decide_round();
};

}  // namespace lumarch
