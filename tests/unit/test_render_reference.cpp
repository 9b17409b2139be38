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

class ReferenceFrames : public testing::TestWithParam<std::string> {};

TEST_P(ReferenceFrames, StayWithinHalfAPercentOfTodaysRenderer) {
  const lumarch::SceneFrame now = lumarch::bench_scene(GetParam());
  const lumarch_ref::SceneFrame before = lumarch_ref::bench_scene(GetParam());
  ASSERT_TRUE(now && before);
  for (auto [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Surface mine = draw(now, width, height, true);
    const Surface theirs = draw(before, width, height);
    const Comparison c = compare(mine.get(), theirs.get());
    // A busy scene lights a good part of the picture; a blank pair would prove nothing.
    EXPECT_GT(c.lit, c.total / 200);
    EXPECT_LE(c.beyond, c.total / 200) << c.beyond << " pixels beyond 8/255 of " << c.total;
    RecordProperty(std::to_string(width) + "_differing", std::to_string(c.differing));
    RecordProperty(std::to_string(width) + "_beyond", std::to_string(c.beyond));
    std::printf(
        "%s %dx%d: %ld pixels differ (at most %d/255), %ld by more than 8/255 (%.4f %%), of %ld lit\n",
        GetParam().c_str(), width, height, c.differing, c.worst, c.beyond, 100.0 * c.beyond / c.total, c.lit);
    // The same arena always gives the same picture, whatever the buffer held before.
    const Surface again = draw(now, width, height);
    EXPECT_EQ(compare(again.get(), mine.get()).differing, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(BenchScenes, ReferenceFrames, testing::ValuesIn(lumarch::bench_scene_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
