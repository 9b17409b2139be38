// Today's renderer against the pinned reference renderer, on the benchmark
// scenes: cheaper drawing may move a few edge pixels, never the picture.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "raster/band_pool.hpp"
#include "raster/direct_strokes.hpp"
#include "scene_frames.hpp"

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

template <class Frame>
Surface draw(const Frame& frame, int width, int height, bool dirty = false) {
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy);
  cairo_t* ctx = cairo_create(surface.get());
  if (dirty) {  // an older frame left in the buffer must not show through
    cairo_set_source_rgb(ctx, 0.6, 0.2, 0.9);
    cairo_paint(ctx);
  }
  frame(ctx, width, height);
  cairo_destroy(ctx);
  cairo_surface_flush(surface.get());
  return surface;
}

struct Comparison {
  long differing = 0;  // any channel differs at all
  long beyond = 0;     // some channel differs by more than 8/255
  long lit = 0;        // not black in the reference
  long total = 0;
  int worst = 0;  // largest difference in any channel, out of 255
};

Comparison compare(cairo_surface_t* now, cairo_surface_t* before) {
  Comparison c;
  const int width = cairo_image_surface_get_width(now), height = cairo_image_surface_get_height(now);
  const int stride = cairo_image_surface_get_stride(now);
  const unsigned char* a = cairo_image_surface_get_data(now);
  const unsigned char* b = cairo_image_surface_get_data(before);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t p, q;
      std::memcpy(&p, a + y * stride + 4 * x, 4);
      std::memcpy(&q, b + y * stride + 4 * x, 4);
      int worst = 0;
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int(p >> shift & 255) - int(q >> shift & 255)));
      c.worst = std::max(c.worst, worst);
      c.differing += worst > 0;
      c.beyond += worst > 8;
      c.lit += (q & 0xffffff) != 0;
      ++c.total;
    }
  return c;
}

// Today's frame beside the reference's: within half a percent of the pixels
// by more than 8/255, and the same picture again whatever the buffer held
// before and however many threads draw it.
void expect_close_and_steady(const std::string& scene, const lumarch::SceneFrame& now,
                             const lumarch_ref::SceneFrame& before, int width, int height) {
  SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
  const Surface mine = draw(now, width, height, true);
  const Surface theirs = draw(before, width, height);
  const Comparison c = compare(mine.get(), theirs.get());
  // A busy scene lights a good part of the picture; a blank pair would prove nothing.
  EXPECT_GT(c.lit, c.total / 200);
  EXPECT_LE(c.beyond, c.total / 200) << c.beyond << " pixels beyond 8/255 of " << c.total;
  std::printf("%s %dx%d: %ld pixels differ (at most %d/255), %ld by more than 8/255 (%.4f %%), of %ld lit\n",
              scene.c_str(), width, height, c.differing, c.worst, c.beyond, 100.0 * c.beyond / c.total,
              c.lit);
  const Surface again = draw(now, width, height);
  EXPECT_EQ(compare(again.get(), mine.get()).differing, 0);
  lumarch::BandPool& pool = lumarch::BandPool::frames();
  pool.use(1);
  const Surface one_thread = draw(now, width, height, true);
  pool.use(pool.width());
  EXPECT_EQ(compare(one_thread.get(), mine.get()).differing, 0) << "one thread drew another picture";
  // Four pixels at a time, as on a processor without AVX2.
  if (!lumarch::DirectStrokes::use_wide_lanes(true))
    std::printf("(this processor shades four pixels at a time)\n");
  lumarch::DirectStrokes::use_wide_lanes(false);
  const Surface four_lanes = draw(now, width, height, true);
  lumarch::DirectStrokes::use_wide_lanes(true);
  EXPECT_EQ(compare(four_lanes.get(), mine.get()).differing, 0) << "four lanes drew another picture";
}

class ReferenceFrames : public testing::TestWithParam<std::string> {};

TEST_P(ReferenceFrames, StayWithinHalfAPercentOfTodaysRenderer) {
  const lumarch::SceneFrame now = lumarch::bench_scene(GetParam());
  const lumarch_ref::SceneFrame before = lumarch_ref::bench_scene(GetParam());
  ASSERT_TRUE(now && before);
  for (auto [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
    expect_close_and_steady(GetParam(), now, before, width, height);
}

INSTANTIATE_TEST_SUITE_P(BenchScenes, ReferenceFrames, testing::ValuesIn(lumarch::bench_scene_names()),
                         [](const auto& info) { return info.param; });

// The displays of other shapes, where the world is scaled a hair unevenly.
class ShapedFrames : public testing::TestWithParam<lumarch::DisplayShape> {};

TEST_P(ShapedFrames, StayWithinHalfAPercentOfTodaysRenderer) {
  const lumarch::DisplayShape shape = GetParam();
  for (const std::string scene : {"seed417_14s", "every_ship_effect"}) {
    SCOPED_TRACE(scene);
    const lumarch::SceneFrame now = lumarch::bench_scene(scene, shape.aspect);
    const lumarch_ref::SceneFrame before = lumarch_ref::bench_scene(scene, shape.aspect);
    ASSERT_TRUE(now && before);
    expect_close_and_steady(scene, now, before, shape.width, shape.height);
  }
}

INSTANTIATE_TEST_SUITE_P(DisplayShapes, ShapedFrames, testing::ValuesIn(lumarch::DISPLAY_SHAPES),
                         [](const auto& info) { return std::string(info.param.name); });

// Ordinary battles of many seeds at many moments, each drawn at ten frame
// sizes from a small preview to a large window, the world taking each frame's
// shape: none may stray further from the reference than the benchmark scenes.
TEST(SeededFrames, StayWithinHalfAPercentAtEverySize) {
  const std::pair<int, int> sizes[] = {{333, 250},  {480, 270},  {640, 480},  {800, 450},  {1024, 600},
                                       {1280, 720}, {1366, 768}, {1440, 900}, {1708, 960}, {1920, 1080}};
  double worst = 0;
  std::string worst_at;
  for (int seed = 1; seed <= 30; ++seed) {
    // Moments from the opening skirmish to a long battle.
    const double seconds = 6 + (seed * 7) % 40;
    const lumarch::SceneFrame now = lumarch::seeded_scene(seed, seconds);
    const lumarch_ref::SceneFrame before = lumarch_ref::seeded_scene(seed, seconds);
    for (auto [width, height] : sizes) {
      const std::string at = "seed " + std::to_string(seed) + " at " + std::to_string(int(seconds)) + " s, " +
                             std::to_string(width) + "x" + std::to_string(height);
      SCOPED_TRACE(at);
      const Surface mine = draw(now, width, height, true);
      const Surface theirs = draw(before, width, height);
      const Comparison c = compare(mine.get(), theirs.get());
      EXPECT_GT(c.lit, 0);
      EXPECT_LE(c.beyond, c.total / 200) << c.beyond << " pixels beyond 8/255 of " << c.total;
      const double share = 100.0 * c.beyond / c.total;
      if (share > worst) {
        worst = share;
        worst_at = at;
      }
    }
  }
  std::printf("worst: %.4f %% of pixels beyond 8/255, %s\n", worst, worst_at.c_str());
}

}  // namespace
