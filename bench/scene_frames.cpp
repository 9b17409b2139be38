/*
 * Builds the benchmark scenes: each call makes a seeded arena, steps it to a fixed moment, in some
 * cases forces extra effects onto it, and returns a function that draws it. Drawing never steps
 * the arena, so repeated frames show the same moment. The returned function shares ownership of
 * the arena, which lives as long as a copy of the function does.
 */
#include "scene_frames.hpp"

#include <cairo.h>

#include <memory>

#include "art_scenes.hpp"
#include "battle/arena.hpp"

namespace lumarch {

namespace {

void run_steps(Arena& arena, int n) {
  for (int i = 0; i < n; ++i) arena.step(STEP);
}

// Every fighter with every piece of ship art switched on, one of them piloted
// and one the round's winner, and bolts of every kind in flight.
void every_ship_effect(Arena& arena) {
  // The code counts 120 steps to a second, so this stops at 14 s. The first two ships are indexed
  // below, so at least two must be in the list by then.
  run_steps(arena, 1680);
  for (const auto& s : arena.ships) {
    Ship& ship = *s;
    ship.overdrive = ship.aegis = ship.swarm = ship.spread = 4;
    ship.level = 3;
    ship.morph = 3;
    ship.void_crown = 2;
    ship.power_mix = {1, 1, 1, 1};
    ship.tier_mix = {4, 4, 4, 4};
    ship.rank_glow = {0.5, 0.5, 0.5, 0.5};
    ship.pod_charge = {1, 0.6, 0.2};
    ship.rail_charge = 0.7;
    ship.fan_open = 0.8;
    ship.fan_flash = 0.14;
    ship.absorb = 0.4;
    ship.scar_mix = 1;
    ship.veteran_mix = 6;
    ship.crown_mix = 1;
    ship.vent_mix = 1;
    ship.muzzle_flash = 0.06;
    ship.lance_flash = 0.09;
    ship.swarm_flash = 0.09;
    ship.shield = 20;
    ship.shield_flash = 0.3;
    ship.shield_ripple = 0.2;
    ship.upgrade = 1;
    ship.hp = 20;
    // Current and previous values are set alike, so a frame drawn between two steps has nothing to
    // interpolate.
    ship.health_display = ship.previous_health_display = 0.55;
  }
  arena.player_id = arena.ships[0]->id;
  arena.victory = arena.ships[1]->id;
  arena.victory_at = arena.time - 1;
  const BoltKind kinds[] = {BoltKind::Bolt,    BoltKind::Fan,   BoltKind::Lance,
                            BoltKind::Missile, BoltKind::Swarm, BoltKind::Rift};
  for (int i = 0; i < 60; ++i) {
    Bolt b(100 + 19 * i, 100 + 9 * i, 300, 120, i % 12, COLORS[i % 4]);
    b.kind = kinds[i % 6];
    b.guided = b.kind == BoltKind::Missile || b.kind == BoltKind::Swarm || b.kind == BoltKind::Rift;
    // Samples go in oldest first: k = 0 lies 100 units back in x and is 0.5 s old, k = 19 only 5
    // units back and 0.025 s old.
    for (int k = 0; k < 20; ++k)
      b.trail.push({b.x - 5.0 * (20 - k), b.y - 2.0 * (20 - k), arena.time - 0.025 * (20 - k)});
    arena.bolts.push_back(b);
  }
}

SceneFrame drawing(std::shared_ptr<Arena> arena) {
  return [arena](cairo_t* ctx, int width, int height) { arena->render(ctx, width, height); };
}

}  // namespace

std::vector<std::string> bench_scene_names() {
  return {"seed5_1600s", "seed417_14s", "every_ship_effect", "mothership_effects", "zoomed_in"};
}

SceneFrame bench_scene(const std::string& name, double aspect) {
  auto arena = std::make_shared<Arena>(aspect, name == "seed5_1600s" ? 5 : 417);
  if (name == "seed5_1600s") {
    run_steps(*arena, 1600 * 120);  // twelve fighters and the mothership
  } else if (name == "seed417_14s") {
    run_steps(*arena, 1680);  // the render mode's busy moment
  } else if (name == "every_ship_effect") {
    every_ship_effect(*arena);
  } else if (name == "mothership_effects") {
    scenes::every_effect(*arena);
    scenes::mothership_scene(*arena, 2, BeamPhase::Fire, true);
  } else if (name == "zoomed_in") {
    // Every effect, zoomed in on a corner: ships, trails, rocks and readouts
    // lie across the edges of the view and beyond them.
    every_ship_effect(*arena);
    scenes::every_effect(*arena);
    // Set last, after the steps that could move the camera, and with prev_camera to match so that
    // no interpolated frame shows a view in between.
    arena->camera_x = arena->prev_camera.x = arena->w * 0.3;
    arena->camera_y = arena->prev_camera.y = arena->h * 0.35;
    arena->zoom = arena->prev_camera.zoom = 2.2;
  } else {
    return {};
  }
  return drawing(std::move(arena));
}

SceneFrame bench_scene(const std::string& name) {
  return bench_scene(name, 16.0 / 9);
}

SceneFrame seeded_scene(long long seed, double seconds) {
  auto arena = std::make_shared<Arena>(16.0 / 9, seed);
  run_steps(*arena, static_cast<int>(seconds * 120));
  return [arena](cairo_t* ctx, int width, int height) {
    // At an unchanged shape resize returns early, so only the first frame of a new shape pays for
    // the scaling.
    arena->resize(static_cast<double>(width) / height);
    arena->render(ctx, width, height);
  };
}

}  // namespace lumarch
