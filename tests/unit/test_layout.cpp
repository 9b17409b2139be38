#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "battle/layout.hpp"

using namespace lumarch;

TEST(WorldSize, FollowsTheAspectWithAMinimumOf960By720) {
  struct Case {
    double aspect, w, h;
  };
  const Case cases[] = {
      {16.0 / 9, 1280, 720},
      {4.0 / 3, 960, 720},
      {1, 960, 960},
      {21.0 / 9, 1680, 720},
      {9.0 / 16, 960, 1706.6666666666667},
      {0.1, 960, 9600},
      {12, 8640, 720},
  };
  for (const auto& c : cases) {
    const auto [w, h] = world_size(c.aspect);
    EXPECT_NEAR(w, c.w, 1e-9) << c.aspect;
    EXPECT_NEAR(h, c.h, 1e-9) << c.aspect;
  }
}

TEST(WorldSize, RejectsAspectsOutsideTheRange) {
  const double bad[] = {0.09, 12.5, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -1};
  for (double aspect : bad) {
    try {
      world_size(aspect);
      ADD_FAILURE() << "accepted " << aspect;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Display aspect ratio must be between 1:10 and 12:1");
    }
  }
}

TEST(RenderSize, HonoursPixelRatioBudgetAndLongSideCap) {
  struct Case {
    double w, h, dpr;
    PixelSize expected;
  };
  const Case cases[] = {
      {1920, 1080, 1, {1920, 1080}},
      {1920, 1080, 2, {3840, 2160}},
      {2560, 1440, 2, {3840, 2160}},
      {1920, 1080, 0.25, {960, 540}},
      {10000, 100, 1, {8192, 82}},
      {1366, 768, 1.25, {1708, 960}},
      {0, 0, 1, {1, 1}},
      {-5, 300, 1, {1, 300}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(render_size(c.w, c.h, c.dpr), c.expected) << c.w << "x" << c.h << "@" << c.dpr;
}

TEST(RenderSize, RoundsHalvesToEven) {
  EXPECT_EQ(round_half_even(2.5), 2);
  EXPECT_EQ(round_half_even(1.5), 2);
  EXPECT_EQ(round_half_even(1707.5), 1708);
  EXPECT_EQ(round_half_even(-2.5), -2);
  EXPECT_EQ(round_half_even(2.4999), 2);
  // 5 x 0.5 = 2.5 rounds down to 2 on both sides.
  EXPECT_EQ(render_size(5, 5, 0.5), (PixelSize{2, 2}));
}

TEST(CardRect, PlacesTheCardByState) {
  struct Case {
    double w, h, t;
    bool paused, promo;
    RectF expected;
  };
  const Case cases[] = {
      {1920, 1080, 0, false, false, {670, 810.6, 580, 150}},
      {1920, 1080, 0, true, false, {670, 409.4, 580, 218}},
      {1920, 1080, 0, true, true, {670, 368.4, 580, 300}},
      {1920, 1080, 0, false, true, {670, 810.6, 580, 150}},  // promo matters only when paused
      {320, 240, 0, true, true, {18.8, 17.8, 282.4, 204.4}},
  };
  for (const auto& c : cases) {
    const RectF r = card_rect(c.w, c.h, c.t, c.paused, c.promo);
    EXPECT_NEAR(r.x, c.expected.x, 1e-9);
    EXPECT_NEAR(r.y, c.expected.y, 1e-9);
    EXPECT_NEAR(r.w, c.expected.w, 1e-9);
    EXPECT_NEAR(r.h, c.expected.h, 1e-9);
  }
}

TEST(CardRect, DriftStaysWithinItsAmplitude) {
  for (double t = 0; t < 400; t += 3.7) {
    const RectF r = card_rect(1920, 1080, t);
    EXPECT_LE(std::fabs(r.x - 670), 90 + 1e-9);
    EXPECT_LE(std::fabs(r.y - 810.6), 24 + 1e-9);
  }
}

TEST(WanderingButton, WandersInsideTheWindow) {
  const RectF r = wandering_button(1920, 1080, 0);
  EXPECT_NEAR(r.x, 810, 1e-9);
  EXPECT_NEAR(r.y, 987.32, 0.01);
  EXPECT_EQ(r.w, 300);
  EXPECT_EQ(r.h, 44);

  // No horizontal travel in a narrow window, whatever the time.
  for (double t : {0.0, 50.0, 500.0}) {
    const RectF n = wandering_button(100, 600, t);
    EXPECT_EQ(n.w, 100);
    EXPECT_EQ(n.x, 16);
  }

  // At 3840 wide the wander runs at half the rate of the clock.
  const RectF wide = wandering_button(3840, 1080, 100);
  const double travel_x = 3840 - 300 - 32;
  EXPECT_NEAR(wide.x, 16 + travel_x * (0.5 + 0.48 * std::sin(50 * 0.016)), 1e-9);
}
