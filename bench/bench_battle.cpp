// Per-step and per-frame cost of the battle, the frame beside the pinned reference renderer.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "battle/arena.hpp"
#include "raster/band_pool.hpp"
#include "raster/frame_buffer.hpp"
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

// A 4K frame's clear as the renderer makes it (its own frames, and frames drawn
// in place, whose black is opaque ARGB32), beside cairo's clear to black
// through pixman, which it replaced, and one memset and one memcpy of the same
// frame: the memory's own speed, in the same run.
enum class Clear { Renderer, RendererInPlace, Cairo, Memset, Memcpy };
void BM_FrameClear(benchmark::State& state, Clear way) {
  const int width = 3840, height = 2160;
  cairo_surface_t* surface = create_frame_surface(width, height);
  // A frame drawn in place is ARGB32 over the window system's image, cleared to 0xff000000.
  cairo_surface_t* in_place =
      cairo_image_surface_create_for_data(cairo_image_surface_get_data(surface), CAIRO_FORMAT_ARGB32, width,
                                          height, cairo_image_surface_get_stride(surface));
  cairo_surface_t* other = create_frame_surface(width, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const std::size_t bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * height;
  std::memset(data, 0x40, bytes);  // every page set up, as in a running session
  std::memset(cairo_image_surface_get_data(other), 0x20, bytes);
  cairo_t* ctx = cairo_create(surface);
  for (auto _ : state) {
    switch (way) {
      case Clear::Renderer:
        clear_frame_rows(surface, 0, height);
        break;
      case Clear::RendererInPlace: clear_frame_rows(in_place, 0, height); break;
      case Clear::Cairo:
        cairo_surface_mark_dirty(surface);  // as after a frame's drawing: cairo skips a clear it knows is done
        cairo_save(ctx);
        cairo_set_operator(ctx, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(ctx, 0, 0, 0);
        cairo_paint(ctx);
        cairo_restore(ctx);
        cairo_surface_flush(surface);
        break;
      case Clear::Memset:
        std::memset(data, 0, bytes);
        break;
      case Clear::Memcpy:
        std::memcpy(data, cairo_image_surface_get_data(other), bytes);
        break;
    }
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
  cairo_destroy(ctx);
  cairo_surface_destroy(other);
  cairo_surface_destroy(in_place);
  cairo_surface_destroy(surface);
}
BENCHMARK_CAPTURE(BM_FrameClear, renderer_3840x2160, Clear::Renderer)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameClear, renderer_in_place_3840x2160, Clear::RendererInPlace)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameClear, cairo_pixman_3840x2160, Clear::Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameClear, memset_3840x2160, Clear::Memset)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameClear, memcpy_3840x2160, Clear::Memcpy)->Unit(benchmark::kMillisecond);

// One frame of a scene into a buffer kept between frames, made as the window
// makes its own, drawn by one thread or by as many as the frame pool has.
template <class Frame>
void render_frames(benchmark::State& state, const Frame& frame, int width, int height,
                   bool one_core = false) {
  BandPool& pool = BandPool::frames();
  pool.use(one_core ? 1 : pool.width());
  cairo_surface_t* surface = create_frame_surface(width, height);
  cairo_t* ctx = cairo_create(surface);
  for (auto _ : state) {
    frame(ctx, width, height);
    cairo_surface_flush(surface);
  }
  cairo_destroy(ctx);
  cairo_surface_destroy(surface);
  pool.use(pool.width());
}

// The reference, today's renderer on all cores and today's on one, side by side.
// The scene is made on first use, so a filtered run skips the long ones.
void register_trio(const std::string& prefix, const std::string& name, double aspect, int width, int height) {
  auto now = std::make_shared<SceneFrame>();
  auto before = std::make_shared<lumarch_ref::SceneFrame>();
  const std::string size = "/" + std::to_string(width) + "x" + std::to_string(height);
  benchmark::RegisterBenchmark((prefix + "/reference" + size).c_str(),
                               [=](benchmark::State& st) {
                                 if (!*before) *before = lumarch_ref::bench_scene(name, aspect);
                                 render_frames(st, *before, width, height);
                               })
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  for (const bool one_core : {false, true})
    benchmark::RegisterBenchmark((prefix + (one_core ? "/current_one_core" : "/current") + size).c_str(),
                                 [=](benchmark::State& st) {
                                   if (!*now) *now = bench_scene(name, aspect);
                                   render_frames(st, *now, width, height, one_core);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
}

// Today's renderer and the pinned reference, scene by scene and size by size,
// then the display shapes other than 16:9. Wall time is what a display waits
// for; CPU time counts every thread of the process, so banded drawing pays in
// full, and the one-core runs show what the second core gives.
void register_scenes() {
  for (const std::string& name : bench_scene_names())
    for (auto [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
      register_trio("BM_Render/" + name, name, 16.0 / 9, width, height);
  for (const DisplayShape& shape : DISPLAY_SHAPES)
    for (const char* name : {"seed417_14s", "every_ship_effect"})
      register_trio(std::string("BM_Shape/") + shape.name + "/" + name, name, shape.aspect, shape.width,
                    shape.height);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_scenes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
