// Per-step and per-frame cost of a battle under way.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include "battle/arena.hpp"

using namespace lumarch;

namespace {


void BM_Step(benchmark::State& state) {
  Arena arena(16.0 / 9, 417);
  for (int i = 0; i < 900; ++i) arena.step(STEP);
  for (auto _ : state) arena.step(STEP);
}
BENCHMARK(BM_Step);

void BM_RenderFrame1080p(benchmark::State& state) {
  Arena arena(16.0 / 9, 417);
  for (int i = 0; i < 900; ++i) arena.step(STEP);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
  cairo_t* ctx = cairo_create(surface);
  for (auto _ : state) {
    arena.render(ctx, 1920, 1080);
    cairo_surface_flush(surface);
  }
  cairo_destroy(ctx);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_RenderFrame1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
