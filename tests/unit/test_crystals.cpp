/*
 * Checks the life of a crystal from creation through claim and pull to the bonus it gives. Most
 * tests strip the arena down to one or two placed ships, then call update_crystals() or
 * absorb_crystal() directly, so nothing else in the battle interferes. One update both chooses a
 * collector and starts the pull; later ones move the crystal until it is absorbed, released or
 * expired. Ship fields such as aegis and overdrive are set by hand to reach the ranks at which a
 * ship refuses a colour.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "battle/arena.hpp"
#include "battle_scenes.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

namespace {

// Creation gives a crystal a random drift, which is zeroed here so that distances stay as placed.
Crystal& drop(Arena& a, double x, double y, Color color, bool special = false) {
  Crystal& c = a.add_crystal(x, y, color, special);
  c.vx = c.vy = 0;
  return c;
}

}  // namespace

TEST(Crystals, CreationDrawsDriftAndColour) {
  Arena a(16.0 / 9, 1);
  const Crystal& c = a.add_crystal(10, 20);
  EXPECT_NEAR(std::hypot(c.vx, c.vy), 18, 1e-9);
  EXPECT_NE(color_index(c.color), -1);
  EXPECT_EQ(c.life, 36);
  EXPECT_EQ(a.add_crystal(0, 0, PURPLE, true).life, 90);
}

TEST(Crystals, ClaimsHoldForTheKillerUnlessItCannotUseThem) {
  Arena a(16.0 / 9, 1);
  keep_only(a, {0, 1});
  Ship& killer = place(a, 0, 100, 100);
  Ship& other = place(a, 1, 500, 500);
  Crystal& c = drop(a, 500, 500, GREEN);
  c.killed_by = killer.id;
  c.priority_until = a.time + 8;
  // The other ship sits right on the crystal and is still refused, so the claim counts for more
  // than distance.
  EXPECT_FALSE(a.available_crystal(other, c));
  EXPECT_TRUE(a.available_crystal(killer, c));
  // At rank four the killer gains nothing from green, so its claim lapses early instead of
  // blocking the crystal for everyone.
  killer.aegis = 4;  // cannot use it
  EXPECT_TRUE(a.available_crystal(other, c));
  EXPECT_FALSE(a.available_crystal(killer, c));
  killer.aegis = 0;
  killer.alive = false;  // gone
  EXPECT_TRUE(a.available_crystal(other, c));
  killer.alive = true;
  // The claim excludes its end: at exactly priority_until the crystal is free.
  a.time = c.priority_until;  // claim over
  EXPECT_TRUE(a.available_crystal(other, c));
}

TEST(Crystals, LockPullAndAbsorbWithPullDurationsAndTies) {
  struct Case {
    double distance, duration;
  };
  // The pull lasts distance / 650 seconds but at least 0.13: 50 / 650 = 0.077 is raised to the
  // minimum, while 150 / 650 = 0.231 stands.
  for (const Case c : {Case{50, 0.13}, Case{150, 150 / 650.0}}) {
    Arena a(16.0 / 9, 1);
    keep_only(a, {0, 4});  // two cyan fighters at the same distance: the earlier wins
    Ship& first = place(a, 0, 400, 300 - c.distance);
    place(a, 4, 400, 300 + c.distance);
    first.speed = a.ships[4]->speed = 0;
    Crystal& crystal = drop(a, 400, 300, PINK);
    a.update_crystals(a.living(), STEP);
    ASSERT_EQ(crystal.collector, first.id);
    EXPECT_NEAR(crystal.pull_duration, c.duration, 1e-12);
    EXPECT_EQ(a.stats.magnetic_captures, 1);
    // The update that locked the crystal already counts as one step of the pull. The limit of 100
    // ends the loop if the crystal is never absorbed.
    int steps_taken = 1;
    while (!a.crystals.empty() && steps_taken < 100) {
      a.update_crystals(a.living(), STEP);
      ++steps_taken;
    }
    EXPECT_NEAR(steps_taken * STEP, c.duration, STEP);
    EXPECT_EQ(first.spread, 1);
    EXPECT_EQ(first.fan_clock, 0);
  }
}

TEST(Crystals, RankFourRefusesAndReleasesAPull) {
  Arena a(16.0 / 9, 1);
  keep_only(a, {0});
  Ship& s = place(a, 0, 400, 300);
  s.overdrive = 4;
  Crystal& c = drop(a, 450, 300, CYAN);
  a.update_crystals(a.living(), STEP);
  EXPECT_EQ(c.collector, -1);

  s.overdrive = 3;
  a.update_crystals(a.living(), STEP);
  ASSERT_EQ(c.collector, s.id);
  // The rank is checked again during the pull, not just at the lock. The crystal is let go without
  // speed and stays for others.
  s.overdrive = 4;  // reached IV through another crystal
  a.update_crystals(a.living(), STEP);
  EXPECT_EQ(c.collector, -1);
  EXPECT_EQ(c.vx, 0);
  EXPECT_EQ(a.crystals.size(), 1u);
}

TEST(Crystals, ACrystalExpiringMidPullIsNotAbsorbed) {
  Arena a(16.0 / 9, 1);
  keep_only(a, {0});
  Ship& s = place(a, 0, 400, 300);
  Crystal& c = drop(a, 500, 300, GREEN);
  // A pull over 100 units would take 100 / 650 = 0.154 s, and the crystal's life runs out first.
  c.life = 3 * STEP;
  for (int i = 0; i < 5; ++i) a.update_crystals(a.living(), STEP);
  EXPECT_TRUE(a.crystals.empty());
  EXPECT_EQ(s.aegis, 0);
  EXPECT_EQ(a.stats.pickups, 0);
}

TEST(Absorption, BonusesAndRepairsByKind) {
  struct Case {
    Color color;
    bool special;
    double hp_after;  // from 10 at hull level 0
    const char* counter;
  };
  // An ordinary crystal repairs 1, green 4 and the special one 18. The last column only labels the
  // row and picks the checks below; no counter is looked up by that name.
  const Case cases[] = {
      {CYAN, false, 11, "overdrives"}, {GREEN, false, 14, "shields"}, {PURPLE, false, 11, "swarms"},
      {PINK, false, 11, "fans"},       {PURPLE, true, 28, "crowns"},
  };
  for (const auto& c : cases) {
    Arena a(16.0 / 9, 1);
    keep_only(a, {0});
    Ship& s = place(a, 0, 400, 300);
    s.hp = 10;
    // The weapon clocks start high so that the cut to a short wait is visible.
    s.lance_clock = s.rocket = s.fan_clock = 5;
    s.shield = 0;
    Crystal& crystal = drop(a, 400, 300, c.color, c.special);
    crystal.killed_by = s.id;
    a.absorb_crystal(s, crystal);
    EXPECT_NEAR(s.hp, c.hp_after, 1e-12) << c.counter;
    EXPECT_EQ(s.xp, 1.5);
    EXPECT_EQ(s.absorb, 0.75);
    EXPECT_EQ(crystal.life, -1);
    EXPECT_EQ(a.stats.pickups, 1);
    EXPECT_EQ(a.stats.own_pickups, 1);
    EXPECT_EQ(a.stats.power_levels[0], 1);  // the first rank, whatever the kind
    const std::string k = c.counter;
    if (k == "overdrives") {
      EXPECT_EQ(s.lance_clock, 0.08);
    } else if (k == "swarms") {
      EXPECT_EQ(s.rocket, 0.1);
    } else if (k == "fans") {
      EXPECT_EQ(s.fan_clock, 0.15);
    }
    if (k == "shields") {
      EXPECT_EQ(s.shield, 8);  // 6 + 2 x 1, within capacity 10
      EXPECT_EQ(a.pulses.size(), 1u);
      EXPECT_EQ(s.rank_glow[1], 1);
    }
    if (k == "crowns") {
      EXPECT_EQ(s.void_crown, 1);
      EXPECT_EQ(s.rift_clock, 0.3);
      EXPECT_EQ(s.shield, 3);  // + 8 capped at the aegis-0 capacity
    }
  }
}
