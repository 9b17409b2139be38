/*
 * Checks the battle rules on small arranged scenes: how a hit is split between shield and hull,
 * what a death leaves behind and whom it credits, what a shield pulse touches, and how far a point
 * lies from a polygon. The tests that need a scene build their own seeded Arena, strip it to a few
 * ships at known positions, call one rule directly and read the outcome from the ships, the
 * statistics and the effect lists. The last test instead runs a whole battle and checks that its
 * totals agree with each other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "battle/arena.hpp"
#include "battle_scenes.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

namespace {

// Two hostile fighters at rest: 0 (cyan) and 1 (green).
void duel(Arena& a) {
  keep_only(a, {0, 1});
  place(a, 0, 300, 360);
  place(a, 1, 600, 360);
}

}  // namespace

TEST(Damage, ShieldFirstThenHullWithTimersAndCredit) {
  struct Case {
    double shield, damage;
    double shield_after, hp_after, xp_gain;
    SoundKind sound;
  };
  // Experience here is 0.16 per point of damage, shield and hull alike: 3 gives 0.48, while 5
  // would give 0.8 and stops at 0.5. In the second row the shield takes 3 of the 5, and the other
  // 2 bring the hull from 28 to 26.
  const Case cases[] = {
      {3, 3, 0, 28, 0.48, SoundKind::Shield},  // exactly the shield: the hull is untouched
      {3, 5, 0, 26, 0.5, SoundKind::Hit},      // experience capped at 0.5
      {0, 1, 0, 27, 0.16, SoundKind::Hit},     // an empty shield still restarts its delay
  };
  for (const auto& c : cases) {
    Arena a(16.0 / 9, 1);
    duel(a);
    Ship& s = *a.ships[0];
    Ship& attacker = *a.ships[1];
    a.player_id = s.id;
    s.shield = c.shield;
    a.damage_ship(s, c.damage, &attacker, 0.5);
    EXPECT_NEAR(s.shield, c.shield_after, 1e-12);
    EXPECT_NEAR(s.hp, c.hp_after, 1e-12);
    EXPECT_NEAR(attacker.xp, c.xp_gain, 1e-12);
    EXPECT_EQ(s.recharge_delay, 1.8);
    EXPECT_EQ(s.hit, 0.42);
    // The flash depends on the shield before the hit: the first two cases end with it at 0 and
    // still flash.
    EXPECT_EQ(s.shield_flash, c.shield > 0 ? 0.42 : 0);
    ASSERT_EQ(a.audio_events.size(), 1u);
    EXPECT_EQ(a.audio_events[0].kind, c.sound);
    EXPECT_EQ(a.audio_events[0].other, attacker.id);
    EXPECT_EQ(a.stats.hits, 1);
    EXPECT_EQ(a.hit_sparks.size(), c.damage > 3 ? 4u : 2u);
  }
}

TEST(Damage, FromNobodyAppliesAndFromAFriendChangesNothing) {
  Arena a(16.0 / 9, 1);
  duel(a);
  Ship& s = *a.ships[0];
  // The shield is left at its starting 3, so 5 damage takes 2 from the hull: 28 - 2 = 26.
  a.damage_ship(s, 5, nullptr, 0);
  EXPECT_EQ(s.hp, 26);
  EXPECT_EQ(a.stats.hits, 1);

  // A truce: with a mothership about, fighters cannot hurt each other.
  auto boss = std::make_shared<Mothership>(a.next_id++, 900, 300, 0, PURPLE, 0, 60);
  a.mothership = boss;
  a.boss_ids.insert(boss->id);
  // Whole copies are compared, so a timer or experience changed by the refused hit would show as
  // well as lost hull.
  const Ship before = s;
  const Stats counted = a.stats;
  a.damage_ship(s, 5, a.ships[1].get(), 0);
  EXPECT_TRUE(s == before);
  EXPECT_TRUE(a.stats == counted);
  EXPECT_EQ(a.hit_sparks.size(), 4u);  // from the first, heavy hit only

  // A dead ship is never damaged again.
  s.alive = false;
  a.damage_ship(s, 5, nullptr, 0);
  EXPECT_EQ(s.hp, 26);
}

TEST(Damage, OnlyTheFirstOfQuickHitsSparksAndSounds) {
  Arena a(16.0 / 9, 1);
  duel(a);
  Ship& s = *a.ships[0];
  s.shield = 0;
  a.player_id = s.id;
  a.damage_ship(s, 1, nullptr, 0);
  a.damage_ship(s, 1, nullptr, 0);
  EXPECT_EQ(a.stats.hits, 2);
  EXPECT_EQ(a.hit_sparks.size(), 2u);
  EXPECT_EQ(a.audio_events.size(), 1u);
  // The clock is zeroed by hand instead of running the arena; the third hit then adds its two
  // sparks to the first one's.
  s.impact_clock = 0;  // 0.09 s later
  a.damage_ship(s, 1, nullptr, 0);
  EXPECT_EQ(a.hit_sparks.size(), 4u);
}

TEST(Destruction, CreditsTheKillerEvenAfterItsOwnDeath) {
  Arena a(16.0 / 9, 1);
  duel(a);
  Ship& s = *a.ships[0];
  Ship& killer = *a.ships[1];
  s.trail.push({{1, 2, 3, 4}, 2, 0});
  killer.alive = false;
  const long kills = a.stats.kills;
  a.destroy(s, &killer);
  EXPECT_FALSE(s.alive);
  EXPECT_EQ(killer.kills, 1);
  EXPECT_EQ(killer.xp, 3);
  EXPECT_EQ(a.stats.kills, kills + 1);
  EXPECT_EQ(a.fragments.size(), 7u);
  EXPECT_EQ(a.hull_shards.size(), s.design().outline.size() / 2);
  EXPECT_EQ(a.fading_trails.size(), 1u);
  EXPECT_EQ(a.rings.back().radius, 85);
  a.destroy(s, &killer);  // only once
  EXPECT_EQ(killer.kills, 1);
}

TEST(Destruction, EveryDeathDrawsOnceFromTheLootStream) {
  for (std::int64_t seed = 1; seed <= 40; ++seed) {
    Arena a(16.0 / 9, seed);
    duel(a);
    // A copy, so reading the roll here leaves the arena's own stream where it was.
    Stream expected = a.loot_rng;
    const double roll = expected.random();
    a.destroy(*a.ships[0], a.ships[1].get());
    // The next numbers agree only if the death took exactly one draw, drop or no drop. A second
    // draw from this stream, say for the crystal's direction, would put the two out of step.
    EXPECT_EQ(a.loot_rng.random(), expected.random());
    EXPECT_EQ(a.crystals.size(), roll < DROP_CHANCE ? 1u : 0u);
    if (!a.crystals.empty()) {
      const Crystal& c = a.crystals[0];
      EXPECT_EQ(c.color, CYAN);  // the fallen ship's own colour
      EXPECT_EQ(c.killed_by, 1);
      EXPECT_NEAR(c.priority_until, a.time + 8, 1e-12);
      EXPECT_NEAR(std::hypot(c.vx, c.vy), 28, 1e-9);  // the ship was at rest
      EXPECT_EQ(c.life, 36);
    }
  }
}

TEST(Pulses, ClearHostileBoltsAndTouchEachShipOnce) {
  Arena a(16.0 / 9, 1);
  keep_only(a, {0, 1, 2});
  Ship& s = place(a, 0, 300, 360);
  Ship& near = place(a, 1, 340, 360);
  Ship& far = place(a, 2, 800, 360);
  s.aegis = 2;
  a.bolts.emplace_back(330, 360, 0, 0, near.id, GREEN);  // hostile, inside
  a.bolts.emplace_back(320, 360, 0, 0, s.id, CYAN);      // its own, untouched
  a.shield_pulse(s);
  EXPECT_EQ(s.pulse_clock, PULSE_COOLDOWN[2]);
  EXPECT_EQ(a.stats.pulses, 1);
  // Hull and shield are summed because the pulse's damage may be split between them.
  const double near_hp = near.hp + near.shield;
  // update_pulses is called alone, so the loop moves the clock itself. The ninety steps have to
  // outlast the pulse, or the list would not be empty below.
  for (int i = 0; i < 90; ++i) {
    a.time += STEP;
    a.update_pulses(a.living(), STEP);
  }
  EXPECT_TRUE(a.pulses.empty());  // gone after 0.65 s
  EXPECT_EQ(a.stats.cleared_shots, 1);
  // A cleared bolt is only marked by its life and stays in the list here, so index 1 is still the
  // ship's own bolt.
  EXPECT_EQ(a.bolts[0].life, -1);
  EXPECT_GT(a.bolts[1].life, 0);
  EXPECT_NEAR(near.hp + near.shield, near_hp - PULSE_DAMAGE[2], 1e-12);  // once only
  EXPECT_EQ(far.hp, 28);
}

TEST(PolygonClearance, SignedGapAndOutwardNormal) {
  const Vec2 square[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  struct Case {
    double x, y, gap, nx, ny;
  };
  // The gap is negative inside, and the normal keeps its direction across an edge: x = 90 and x =
  // 130 both give (1, 0), with gaps of -10 and 30.
  const Case cases[] = {
      {50, 10, -10, 0, -1},  // inside, near the top edge: normal points out of it
      {50, -30, 30, 0, -1},  // outside above
      {130, 50, 30, 1, 0},   // outside right
      {90, 50, -10, 1, 0},   // inside, near the right edge
  };
  for (const auto& c : cases) {
    const Clearance r = polygon_clearance(c.x, c.y, square);
    EXPECT_NEAR(r.gap, c.gap, 1e-9) << c.x << "," << c.y;
    EXPECT_NEAR(r.nx, c.nx, 1e-9);
    EXPECT_NEAR(r.ny, c.ny, 1e-9);
  }
}

TEST(LongBattle, FightersFightDieDropAndGrow) {
  Arena a(16.0 / 9, 417);
  steps(a, 600 * 120);
  const Stats& s = a.stats;
  EXPECT_GT(s.rounds, 3);
  EXPECT_GT(s.kills, 30);
  EXPECT_GT(s.pickups, 0);
  EXPECT_GT(s.power_levels[0], 0);
  EXPECT_GT(s.upgrades, 0);
  // Each death is counted once, as a drop or as a dry one, so the two add up to the kills. A
  // crystal is picked up at most once, which bounds the pickups.
  EXPECT_EQ(s.drop_events, s.death_drops + s.dry_deaths);
  EXPECT_EQ(s.drop_events, s.kills);
  EXPECT_LE(s.pickups, s.death_drops);
}
