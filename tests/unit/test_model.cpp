#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/random.hpp"
#include "battle/model.hpp"

using namespace lumarch;

constexpr double PI = std::numbers::pi;

TEST(MathHelpers, AngleDeltaIsClosedAtMinusPiOpenAtPi) {
  struct Case {
    double a, b, expected;
  };
  const Case cases[] = {
      {1.0, 1.0, 0.0},
      {PI, 0.0, -PI},  // exactly pi maps to -pi
      {-PI, 0.0, -PI},
      {3 * PI / 2, 0.0, -PI / 2},
      {0.0, PI / 2, -PI / 2},
      {10 * TAU + 0.25, 0.0, 0.25},  // headings accumulate freely
      {-7 * TAU - 0.25, 0.0, -0.25},
  };
  for (const auto& c : cases) {
    const double d = angle_delta(c.a, c.b);
    EXPECT_NEAR(d, c.expected, 1e-9) << c.a << " - " << c.b;
    EXPECT_GE(d, -PI);
    EXPECT_LT(d, PI);
  }
}

TEST(MathHelpers, UnitEaseClampLerp) {
  EXPECT_EQ(unit(0, 0), (Vec2{1, 0}));
  EXPECT_EQ(unit(0.000001, 0), (Vec2{1, 0}));
  EXPECT_EQ(unit(0, 2), (Vec2{0, 1}));
  const Vec2 u = unit(3, -4);
  EXPECT_DOUBLE_EQ(u.x, 0.6);
  EXPECT_DOUBLE_EQ(u.y, -0.8);

  EXPECT_EQ(ease(-1), 0);
  EXPECT_EQ(ease(0.5), 0.5);
  EXPECT_EQ(ease(2), 1);

  EXPECT_EQ(clamp(5, 10, 0), 0);  // high wins when the bounds cross
  EXPECT_EQ(clamp(-3, 0, 1), 0);
  EXPECT_EQ(lerp(2, 4, 1.5), 5);  // no clamping of t
}

TEST(MathHelpers, ApproachFollowsTheExponentialRate) {
  double v = 0;
  for (int i = 0; i < 120; ++i) v = approach(v, 1, 2.0, STEP);
  EXPECT_NEAR(v, 1 - std::exp(-2.0), 1e-12);  // one second at rate 2
}

TEST(HullDesigns, OutlinesMirrorTheInteriorProfilePoints) {
  for (const auto& d : SHIP_DESIGNS) {
    ASSERT_EQ(d.outline.size(), 2 * d.profile.size() - 2) << d.name;
    EXPECT_EQ(d.profile.front().y, 0) << d.name;
    EXPECT_EQ(d.profile.back().y, 0) << d.name;
    // The point after the tail mirrors the one before it.
    const Vec2 before_tail = d.profile[d.profile.size() - 2];
    EXPECT_EQ(d.outline[d.profile.size()], (Vec2{before_tail.x, -before_tail.y})) << d.name;
    EXPECT_EQ(d.outline.back(), (Vec2{d.profile[1].x, -d.profile[1].y})) << d.name;
  }
  EXPECT_EQ(SHIP_DESIGNS[5].engine_count(), 1);  // only the Needle has one port
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SHIP_DESIGNS[i].engine_count(), 2);
  const double noses[] = {38, 26, 36, 31, 28, 44};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(SHIP_DESIGNS[i].nose(), noses[i]);

  ASSERT_EQ(MOTHERSHIP_OUTLINE.size(), 22u);
  double far = 0;
  for (const auto& p : MOTHERSHIP_OUTLINE) far = std::max(far, std::hypot(p.x, p.y));
  EXPECT_DOUBLE_EQ(far, 204);
}

TEST(Records, CreationSetsPoseCommandAndVelocity) {
  const Ship s(3, 10, 20, PI / 2, GREEN, 3, 100);
  EXPECT_NEAR(s.vx, 0, 1e-12);
  EXPECT_DOUBLE_EQ(s.vy, 100);
  EXPECT_EQ(s.command, PI / 2);
  EXPECT_EQ(s.pa, PI / 2);
  EXPECT_EQ(s.px, 10);
  EXPECT_EQ(s.py, 20);
  EXPECT_EQ(s.hp, 28);
  EXPECT_EQ(s.shield, 3);
  EXPECT_EQ(s.rocket, 4);
  EXPECT_EQ(s.next_hunt_round, 6);
  EXPECT_EQ(s.target, -1);

  const Mothership m(12, 0, 0, 0, PURPLE, 0, 60);
  EXPECT_EQ(m.vx, 60);
  EXPECT_EQ(m.max_hp, 560);
  EXPECT_EQ(m.beam_phase, BeamPhase::Idle);
  EXPECT_EQ(m.marked_id, -1);

  const Bolt b(5, 6, 1, 2, 3, PINK);
  EXPECT_EQ(b.px, 5);
  EXPECT_EQ(b.py, 6);
  EXPECT_EQ(b.life, 1.8);
  EXPECT_EQ(b.kind, BoltKind::Bolt);
}

TEST(Records, CrystalKindFollowsColourUnlessSpecial) {
  EXPECT_EQ(Crystal(0, 0, 0, 0, PURPLE).kind, 2);
  EXPECT_EQ(Crystal(0, 0, 0, 0, PURPLE, true).kind, 4);
  EXPECT_EQ(Crystal(0, 0, 0, 0, PINK).kind, 3);
  EXPECT_EQ(Crystal(1, 2, 0, 0, CYAN).px, 1);
}

TEST(Records, BoundedListsKeepTheNewest) {
  ShipTrail trail;
  for (int i = 0; i < 80; ++i) trail.push({{double(i), 0, 0, 0}, 1, double(i)});
  ASSERT_EQ(trail.size(), 72u);
  EXPECT_EQ(trail[0].time, 8);
  EXPECT_EQ(trail.back().time, 79);

  std::vector<HitSpark> sparks;
  for (int i = 0; i < 100; ++i) {
    sparks.push_back({0, 0, 0, 0, double(i), CYAN});
    keep_newest(sparks, HIT_SPARK_CAP);
  }
  ASSERT_EQ(sparks.size(), 96u);
  EXPECT_EQ(sparks.front().born, 4);
}

TEST(Streams, DrawsStayInBoundsAndRepeatBySeed) {
  Stream a(417), b(417), c(418);
  bool differs = false;
  for (int i = 0; i < 2000; ++i) {
    const double u = a.uniform(-3, 5);
    EXPECT_GE(u, -3);
    EXPECT_LT(u, 5);
    EXPECT_EQ(u, b.uniform(-3, 5));
    differs |= u != c.uniform(-3, 5);
    const std::size_t k = a.below(7);
    EXPECT_LT(k, 7u);
    EXPECT_EQ(k, b.below(7));
    c.below(7);
  }
  EXPECT_TRUE(differs);
}

TEST(Streams, WeightedChoiceAndIndexCoverage) {
  Stream s(1);
  std::array<int, 3> counts{};
  const double weights[] = {1, 0, 3};
  for (int i = 0; i < 4000; ++i) counts[s.weighted(weights)]++;
  EXPECT_EQ(counts[1], 0);  // a zero weight is never chosen
  EXPECT_NEAR(counts[2] / 4000.0, 0.75, 0.04);

  std::array<int, 5> seen{};
  for (int i = 0; i < 1000; ++i) seen[s.below(5)]++;
  for (int n : seen) EXPECT_GT(n, 150);
}

TEST(Streams, FortyEightBitSeedsAreDistinct) {
  Stream low(1), high((std::uint64_t{1} << 40) | 1);
  EXPECT_NE(low.random(), high.random());
}
