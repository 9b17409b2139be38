/*
 * Checks how asteroid waves are drawn from the random stream, how rocks enter and leave, whom they
 * kill and how their outline is built. The random tests copy the arena's Stream before the call
 * and repeat the expected draws on the copy, so adding, removing or reordering draws in the arena
 * breaks them. The others place rocks and fighters by hand at distances chosen so that a single
 * STEP crosses the limit under test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "battle/arena.hpp"
#include "battle_scenes.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

namespace {

// A round rock at rest-shape (all factors 1), moving east at `speed`.
Asteroid& rock_at(Arena& a, double x, double y, double radius, double speed) {
  std::array<double, 9> shape;
  shape.fill(1.0);
  Asteroid& r = a.asteroids.emplace_back(x, y, speed, 0, radius, 0, 0, shape);
  return r;
}

// Quiet arena: no fighters in play but those placed, a clear field.
void clear_field(Arena& a) {
  keep_only(a, {});
  // Far beyond any time these tests reach, so no random wave can add rocks to the scene.
  a.next_hazard_time = 1e9;
}

}  // namespace

TEST(Hazards, AWaveDrawsCountThenTheFirstRockThenItsSpacing) {
  Arena a(16.0 / 9, 5);
  // This must be a copy taken before the spawn, so that both streams start from the same state.
  Stream replay = a.rng;
  a.spawn_asteroid_wave();
  const long count = replay.integer(1, 5);
  const std::size_t size_class = replay.below(5);
  // The size class has to be drawn first because it selects the range for the radius. Equal draws
  // give the same double, hence the exact comparison below.
  const double radius = replay.uniform(ASTEROID_SIZES[size_class].low, ASTEROID_SIZES[size_class].high);
  const std::size_t direction = replay.below(8);
  for (int i = 0; i < 11; ++i)
    replay.random();  // heading jitter, aim, speed, spin, phase... (11 reals before the shape)
  (void)radius;
  ASSERT_EQ(a.asteroids.size(), 1u);
  EXPECT_EQ(a.asteroids[0].size_class, int(size_class));
  EXPECT_EQ(a.asteroids[0].direction_class, int(direction));
  EXPECT_EQ(a.asteroids[0].radius, radius);
  // The first rock flies at once and only the rest wait: a count of 4 leaves one rock and three
  // queued times.
  ASSERT_EQ(long(a.hazard_queue.size()), count - 1);
  for (std::size_t i = 0; i < a.hazard_queue.size(); ++i) {
    // The queue holds absolute times, each spaced from the one before and the first from now.
    const double before = i == 0 ? a.time : a.hazard_queue[i - 1];
    EXPECT_GE(a.hazard_queue[i] - before, 0.65);
    EXPECT_LE(a.hazard_queue[i] - before, 1.5);
  }
  EXPECT_EQ(a.stats.hazard_waves, 1);
  EXPECT_EQ(a.stats.asteroid_sizes[size_class], 1);
  EXPECT_EQ(a.stats.asteroid_directions[direction], 1);

  a.spawn_asteroid_wave();  // a wave is under way: nothing
  EXPECT_EQ(a.stats.hazard_waves, 1);
}

TEST(Hazards, NoWaveDrawWhileTheFieldIsBusyOrQuiet) {
  Arena a(16.0 / 9, 5);
  keep_only(a, {});
  struct Case {
    double time;
    bool rock_in_flight;
    bool queued;
  };
  for (const Case c : {Case{15.9, false, false}, Case{20, true, false}, Case{20, false, true}}) {
    Arena b(16.0 / 9, 5);
    keep_only(b, {});
    b.time = c.time;
    if (c.rock_in_flight) rock_at(b, 400, 300, 30, 10);
    // A queued time that never comes due keeps the field busy without launching a rock.
    if (c.queued) b.hazard_queue.push_back(1e9);
    Stream untouched = b.rng;
    b.update_asteroids(b.living(), STEP);
    // The next numbers match only if the update left the stream untouched.
    EXPECT_EQ(b.rng.random(), untouched.random()) << c.time;
  }
  // Once clear and past the quiet time, one draw per step.
  a.time = 16;
  Stream replay = a.rng;
  a.update_asteroids(a.living(), STEP);
  replay.random();
  ASSERT_TRUE(a.asteroids.empty() || a.stats.hazard_waves == 1);
  // If the draw did start a wave, spawning used further numbers, so the streams can be compared
  // only when no rock appeared.
  if (a.asteroids.empty()) {
    EXPECT_EQ(a.rng.random(), replay.random());
  }
}

TEST(Hazards, RocksEnterFromOutsideAndNeverExceedFive) {
  Arena a(16.0 / 9, 8);
  for (int i = 0; i < 7; ++i) a.spawn_asteroid();
  ASSERT_EQ(a.asteroids.size(), 5u);
  EXPECT_EQ(a.spawn_asteroid(), nullptr);
  for (const Asteroid& r : a.asteroids) {
    // For a radius of 40 this is 46 + 95 = 141 beyond an edge; the 1e-6 below absorbs rounding.
    const double margin = r.radius * 1.15 + 95;
    const bool outside = r.x <= -margin + 1e-6 || r.x >= a.w + margin - 1e-6 || r.y <= -margin + 1e-6 ||
                         r.y >= a.h + margin - 1e-6;
    EXPECT_TRUE(outside);
    // Headed into the world.
    EXPECT_LT(std::hypot(r.x + r.vx - a.w / 2, r.y + r.vy - a.h / 2),
              std::hypot(r.x - a.w / 2, r.y - a.h / 2));
  }
}

TEST(Hazards, OnlyTheLeadingSideStrikesAndShieldsDoNotHelp) {
  Arena a(16.0 / 9, 5);
  clear_field(a);
  rock_at(a, 300, 360, 40, 200);
  // Two fighters just ahead of the rock (one fully shielded), one overtaking it from behind.
  Ship& ahead = place(a, 0, 300 + 40 + 22 + 1, 360);
  Ship& shielded = place(a, 1, 300 + 35, 360 + 40);  // already grazing the rock's front
  // Already 0.5 inside contact distance and faster than the rock, so it touches, but on the
  // trailing side.
  Ship& behind = place(a, 2, 300 - 40 - 22 + 0.5, 360, 0);
  for (Ship* s : {&ahead, &shielded, &behind}) s->alive = true;
  shielded.shield = 32;
  shielded.aegis = 4;
  behind.speed = 400;
  behind.vx = 400;
  a.refresh_factions();
  // Taken before the step, so the difference counts only the drops this step causes.
  const long deaths = a.stats.drop_events;
  a.step(STEP);
  EXPECT_FALSE(ahead.alive);
  EXPECT_FALSE(shielded.alive);
  EXPECT_TRUE(behind.alive);
  EXPECT_EQ(a.stats.hazard_kills, 2);
  EXPECT_EQ(a.stats.drop_events, deaths + 2);  // each death rolls for salvage
  EXPECT_EQ(ahead.kills + shielded.kills + behind.kills, 0);
}

TEST(Hazards, ALeavingRockStartsTheQuietTime) {
  Arena a(16.0 / 9, 5);
  clear_field(a);
  // The rock is removed past w + radius * 1.15 + 180, here 1506. It starts at 1505.5, and one step
  // carries it over.
  Asteroid& r = rock_at(a, a.w + 40 * 1.15 + 180 - 0.5, 300, 40, 200);
  (void)r;
  a.time = 50;
  a.update_asteroids(a.living(), STEP);
  EXPECT_TRUE(a.asteroids.empty());
  // The quiet time counts from the moment the last rock leaves, not from the start of its wave.
  EXPECT_NEAR(a.next_hazard_time, 50 + HAZARD_QUIET, 1e-12);
}

TEST(Hazards, OutlineIsSquashedAfterRotation) {
  Arena a(16.0 / 9, 5);
  std::array<double, 9> shape;
  shape.fill(1.0);
  const Asteroid r(0, 0, 0, 0, 100, 1, std::numbers::pi / 2, shape);
  const Points p = a.asteroid_points(r, 10, 20, 0.0);
  ASSERT_EQ(p.size(), 9u);
  EXPECT_NEAR(p[0].x, 10, 1e-9);
  // Point 0 starts at (100, 0), the quarter turn takes it to (0, 100), and the vertical squash of
  // 0.83 makes that (0, 83) before the offset (10, 20). Squashing first would leave it at 20 +
  // 100.
  EXPECT_NEAR(p[0].y, 20 + 83, 1e-9);
}
