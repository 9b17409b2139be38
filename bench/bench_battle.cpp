// Per-step and per-frame cost of the battle.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "art_scenes.hpp"
#include "battle/arena.hpp"

using namespace lumarch;

namespace {

void run_steps(Arena& arena, int n) {
  for (int i = 0; i < n; ++i) arena.step(STEP);
}

// Every fighter with every piece of ship art switched on, one of them piloted
// and one the round's winner, and bolts of every kind in flight.
void every_effect_scene(Arena& arena) {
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
    for (int k = 0; k < 20; ++k)
      b.trail.push({b.x - 5.0 * (20 - k), b.y - 2.0 * (20 - k), arena.time - 0.025 * (20 - k)});
    arena.bolts.push_back(b);
  }
}

void BM_Step(benchmark::State& state) {
  Arena arena(16.0 / 9, 417);
  run_steps(arena, 900);
  for (auto _ : state) arena.step(STEP);
}
BENCHMARK(BM_Step);

void render_frames(benchmark::State& state, const Arena& arena) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* ctx = cairo_create(surface);
  for (auto _ : state) {
    arena.render(ctx, width, height);
    cairo_surface_flush(surface);
  }
  cairo_destroy(ctx);
  cairo_surface_destroy(surface);
}

void BM_RenderBattle(benchmark::State& state) {
  Arena arena(16.0 / 9, 417);
  run_steps(arena, 1680);  // 14 s in, as the render mode shows it
  render_frames(state, arena);
}
BENCHMARK(BM_RenderBattle)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_RenderEveryEffect(benchmark::State& state) {
  Arena arena(16.0 / 9, 417);
  every_effect_scene(arena);
  render_frames(state, arena);
}
BENCHMARK(BM_RenderEveryEffect)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_RenderMothershipAndEffects(benchmark::State& state) {
  Arena arena(16.0 / 9, 417);
  lumarch::scenes::every_effect(arena);
  lumarch::scenes::mothership_scene(arena, 2, BeamPhase::Fire, true);
  render_frames(state, arena);
}
BENCHMARK(BM_RenderMothershipAndEffects)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
