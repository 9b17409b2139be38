// Per-step and per-frame cost of the battle, the frame beside the pinned reference renderer.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <utility>

#include "battle/arena.hpp"
#include "scene_frames.hpp"

using namespace lumarch;

namespace {

void run_steps(Arena& arena, int n) {
  for (int i = 0; i < n; ++i) arena.step(STEP);
}

void BM_Step(benchmark::State& state) {
  Arena arena(16.0 / 9, 417);
  run_steps(arena, 900);
  for (auto _ : state) arena.step(STEP);
}
BENCHMARK(BM_Step);

// One frame of a scene into a surface kept between frames, as the window keeps its buffer.
template <class Frame>
void render_frames(benchmark::State& state, const Frame& frame, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* ctx = cairo_create(surface);
  for (auto _ : state) {
    frame(ctx, width, height);
    cairo_surface_flush(surface);
  }
  cairo_destroy(ctx);
  cairo_surface_destroy(surface);
}

// Today's renderer and the pinned reference, scene by scene and size by size.
// CPU time counts every thread of the process, so banded drawing pays in full.
void register_scenes() {
  const std::pair<int, int> sizes[] = {{1920, 1080}, {3840, 2160}};
  for (const std::string& name : bench_scene_names()) {
    // Scenes are simulated on first use, so a filtered run skips the long ones.
    auto now = std::make_shared<SceneFrame>();
    auto before = std::make_shared<lumarch_ref::SceneFrame>();
    for (auto [width, height] : sizes) {
      const std::string size = "/" + std::to_string(width) + "x" + std::to_string(height);
      benchmark::RegisterBenchmark(("BM_Render/" + name + "/reference" + size).c_str(),
                                   [=](benchmark::State& st) {
                                     if (!*before) *before = lumarch_ref::bench_scene(name);
                                     render_frames(st, *before, width, height);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
      benchmark::RegisterBenchmark(("BM_Render/" + name + "/current" + size).c_str(),
                                   [=](benchmark::State& st) {
                                     if (!*now) *now = bench_scene(name);
                                     render_frames(st, *now, width, height);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_scenes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
