/*
 * Calls the arena's weapon methods directly and checks the bolts they add, the clocks and heat
 * they set on the firing ship, and the statistics they count. Each scene starts from an Arena
 * built with the same arguments, strips it to a few ships at fixed places and then makes single
 * calls, with no tick in between, so a value read afterwards comes from those calls alone. Bolts
 * pile up in the arena until cleared, which matters wherever a test reads them by index or counts
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "battle/arena.hpp"
#include "battle_scenes.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

namespace {

// Heading in radians taken from the velocity, so it shows where a bolt really flies. It equals the
// firing angle only while the shooter is at rest, because part of the ship's velocity is added to
// the shot.
double heading_of(const Bolt& b) {
  return std::atan2(b.vy, b.vx);
}

// Fighter 0 at rest in an otherwise quiet arena.
Ship& gunner(Arena& a) {
  // The other ship stands 600 straight ahead on the same y, so an aim offset of 0 points at it.
  keep_only(a, {0, 1});
  place(a, 1, 900, 360);
  return place(a, 0, 300, 360, 0);
}

}  // namespace

TEST(Guns, ShotsIntervalAndHeatByHullLevelAndOverdrive) {
  struct Case {
    int level, overdrive;
    std::size_t shots;
    double damage, spread, interval, heat;
  };
  // Overdrive shortens the interval and adds heat: at level 0 it goes from 0.36 to 0.36 * 0.82 =
  // 0.2952, while heat goes from 0 to 0.0208. Level 1 already fires two shots, but parallel ones;
  // the 0.045 between headings appears in the level 2 and 3 rows.
  const Case cases[] = {
      {0, 0, 1, 0.65, 0, 0.36, 0},
      {0, 1, 1, 0.65, 0, 0.2952, 0.0208},
      {1, 2, 2, 0.65, 0, 0.2592, 0.0276},
      {2, 0, 2, 0.65, 0.045, 0.24, 0},
      {3, 4, 2, 0.85, 0.045, 0.1296, 0.0336},
  };
  for (const auto& c : cases) {
    Arena a(16.0 / 9, 1);
    Ship& s = gunner(a);
    s.level = c.level;
    s.overdrive = c.overdrive;
    a.shoot(s, 0);
    ASSERT_EQ(a.bolts.size(), c.shots);
    for (const Bolt& b : a.bolts) {
      EXPECT_DOUBLE_EQ(b.damage, c.damage);
      EXPECT_NEAR(std::hypot(b.vx, b.vy), 550, 1e-9);
      EXPECT_EQ(b.kind, BoltKind::Bolt);
    }
    if (c.shots == 2) {
      // The order of subtraction matters: the second bolt has the larger heading.
      EXPECT_NEAR(heading_of(a.bolts[1]) - heading_of(a.bolts[0]), c.spread, 1e-12);
    }
    EXPECT_NEAR(s.fire, c.interval, 1e-12) << c.level << "/" << c.overdrive;
    EXPECT_NEAR(s.heat, c.heat, 1e-12) << c.level << "/" << c.overdrive;
    EXPECT_EQ(a.stats.shots, long(c.shots));
    EXPECT_EQ(s.muzzle_flash, 0.12);
  }
}

TEST(Guns, CarryAndSwivelLimits) {
  Arena a(16.0 / 9, 1);
  Ship& s = gunner(a);
  a.shoot(s, 1.0);  // far off the nose: the guns swivel only 0.34
  EXPECT_NEAR(heading_of(a.bolts[0]), 0.34, 1e-12);

  a.bolts.clear();
  s.spread = 1;
  // The centre lane of a fan carries no lane offset, so its heading is the clamped aim itself.
  a.fire_fan(s, -1.0);
  EXPECT_NEAR(heading_of(a.bolts[2]), -0.34, 1e-12);  // the middle bolt of five

  a.bolts.clear();
  s.overdrive = 1;
  // Lances have a wider swivel limit than the guns, 0.55 against 0.34.
  a.fire_lances(s, 1.0);
  EXPECT_NEAR(heading_of(a.bolts[0]), 0.55, 1e-12);

  // Shots carry 30 % of the shooter's velocity.
  a.bolts.clear();
  s.vx = 100;
  // 550 from the gun plus 0.3 * 100 from the ship gives 580.
  a.shoot(s, 0);
  EXPECT_NEAR(a.bolts[0].vx, 580, 1e-9);
}

TEST(PlasmaFan, LanesSpeedsAndReloadByRank) {
  for (int r = 1; r <= 4; ++r) {
    Arena a(16.0 / 9, 1);
    Ship& s = gunner(a);
    s.spread = r;
    // A charge of 1 and a fire clock of 0 differ from the values expected below, so those checks
    // show that the call itself set them.
    s.fan_charge = 1;
    s.fire = 0;
    a.fire_fan(s, 0);
    // 5, 7, 9 and 11 lanes for ranks 1 to 4. The count is odd, so n / 2 is the centre lane, which
    // flies at 570 against 500 for the outermost one.
    const int n = 3 + 2 * r;
    ASSERT_EQ(int(a.bolts.size()), n);
    EXPECT_NEAR(heading_of(a.bolts.front()), -0.105 * (n - 1) / 2, 1e-12);  // half-width 0.21 .. 0.525
    EXPECT_NEAR(std::hypot(a.bolts.front().vx, a.bolts.front().vy), 500, 1e-9);
    EXPECT_NEAR(std::hypot(a.bolts[n / 2].vx, a.bolts[n / 2].vy), 570, 1e-9);
    for (const Bolt& b : a.bolts) {
      EXPECT_EQ(b.color, PINK);
      EXPECT_EQ(b.damage, FAN_DAMAGE[r]);
      EXPECT_EQ(b.kind, BoltKind::Fan);
    }
    // Heat grows with the lanes: rank 1 gives 0.095 + 5 * 0.005 = 0.12.
    EXPECT_NEAR(s.heat, 0.095 + n * 0.005, 1e-12);
    EXPECT_EQ(s.fan_clock, FAN_RELOAD);
    EXPECT_EQ(s.fan_charge, 0);
    EXPECT_EQ(s.fire, 0.48);
  }
}

TEST(Lances, TwinBoltsByRank) {
  for (int L = 1; L <= 4; ++L) {
    Arena a(16.0 / 9, 1);
    Ship& s = gunner(a);
    s.overdrive = L;
    a.fire_lances(s, 0);
    ASSERT_EQ(a.bolts.size(), 2u);
    for (const Bolt& b : a.bolts) {
      EXPECT_EQ(b.pierce, 1 + L);
      EXPECT_EQ(b.damage, LANCE_DAMAGE[L]);
      EXPECT_NEAR(b.vx, LANCE_SPEED[L], 1e-9);
      EXPECT_EQ(b.life, 1.5);
    }
    EXPECT_LT(a.bolts[0].y, s.y);  // side -1 first
    EXPECT_GT(a.bolts[1].y, s.y);
    EXPECT_EQ(s.lance_clock, LANCE_COOLDOWN[L]);
    EXPECT_NEAR(s.heat, 0.045 + 0.006 * L, 1e-12);
    // One call adds 2, so the statistic counts bolts and not volleys.
    EXPECT_EQ(a.stats.lances, 2);
  }
}

TEST(Missiles, SalvoSplitsOverTheTargetsCurrentFirst) {
  Arena a(16.0 / 9, 1);
  keep_only(a, {0, 1, 2});
  Ship& s = place(a, 0, 300, 360, 0);
  place(a, 1, 500, 360);
  place(a, 2, 900, 360);
  s.swarm = 4;
  s.target = 2;  // the farther one is the current target
  a.launch_missiles(s, a.living());
  ASSERT_EQ(a.bolts.size(), 6u);
  // Even bolts take the current target and turn to the negative side, odd ones take the other ship
  // and the positive side. Each pair opens 0.18 wider: -0.2, 0.2, -0.38, 0.38, -0.56, 0.56.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(a.bolts[i].target, i % 2 == 0 ? 2 : 1) << i;
    EXPECT_NEAR(heading_of(a.bolts[i]), (i % 2 ? 1 : -1) * (0.2 + (i / 2) * 0.18), 1e-12);
    EXPECT_EQ(a.bolts[i].kind, BoltKind::Swarm);
    EXPECT_EQ(a.bolts[i].color, PURPLE);
    EXPECT_TRUE(a.bolts[i].guided);
  }
  EXPECT_EQ(s.rocket, SWARM_COOLDOWN[4]);
  EXPECT_NEAR(s.heat, 0.093, 1e-12);

  // A plain missile: the ship's colour, no heat.
  Arena b(16.0 / 9, 1);
  Ship& p = gunner(b);
  p.level = 2;
  b.launch_missiles(p, b.living());
  ASSERT_EQ(b.bolts.size(), 1u);
  EXPECT_EQ(b.bolts[0].kind, BoltKind::Missile);
  EXPECT_EQ(b.bolts[0].color, p.color);
  EXPECT_EQ(b.bolts[0].damage, 2.6);
  EXPECT_EQ(p.heat, 0);

  // Nobody to shoot at: nothing happens at all.
  Arena c(16.0 / 9, 1);
  keep_only(c, {0});
  Ship& lone = *c.ships[0];
  lone.swarm = 2;
  c.player_id = lone.id;  // so that sound events would be recorded
  c.launch_missiles(lone, c.living());
  EXPECT_TRUE(c.bolts.empty());
  EXPECT_TRUE(c.audio_events.empty());
  EXPECT_EQ(lone.rocket, 4);
}

TEST(Rift, ChainJumpsWithinRangeWithFallingDamage) {
  Arena a(16.0 / 9, 1);
  keep_only(a, {0, 1, 2, 3, 5});
  Ship& s = place(a, 0, 100, 600);
  s.void_crown = 1;
  Ship& first = place(a, 1, 100, 200);
  Ship& second = place(a, 2, 400, 200);   // 300 from the first
  Ship& third = place(a, 3, 450, 200);    // 350 from the first, 50 from the second
  Ship& fourth = place(a, 5, 1250, 200);  // 800 from the first, beyond reach of the third
  // With no shield the whole damage shows in hp, which makes the falloff readable.
  for (Ship* t : {&first, &second, &third, &fourth}) {
    t->shield = 0;
    t->hp = 20;
  }
  Bolt rift(first.x, first.y, 0, -470, s.id, CYAN);
  rift.kind = BoltKind::Rift;
  rift.power_level = 1;
  const ShipList fighting = a.combatants(a.living());
  a.chain_rift(rift, first, fighting, &s);
  ASSERT_EQ(a.rift_arcs.size(), 2u);
  EXPECT_EQ(a.rift_arcs[0].hop, 0);
  // The second jump deals 0.84 of the first: 4 * 0.84 = 3.36. The chain leaves from the last ship
  // struck, and the fourth ship is 800 from the third, so it keeps its 20.
  EXPECT_NEAR(second.hp, 20 - 4, 1e-12);
  EXPECT_NEAR(third.hp, 20 - 3.36, 1e-12);
  EXPECT_EQ(fourth.hp, 20);
  EXPECT_EQ(first.hp, 20);  // the bolt's own hit is the tick's business
  EXPECT_EQ(a.stats.rift_chains, 2);

  // The bolt above was a local object and never joined the arena's list, so the one bolt counted
  // here is this shot.
  a.fire_rift(s, first);
  ASSERT_EQ(a.bolts.size(), 1u);
  EXPECT_EQ(a.bolts[0].damage, 6);
  EXPECT_EQ(a.bolts[0].target, first.id);
  EXPECT_NEAR(s.rift_clock, 2.85, 1e-12);
  EXPECT_NEAR(s.heat, 0.12, 1e-12);
}

TEST(Heat, VentStartsOnceAndTheMothershipNeverHeats) {
  Arena a(16.0 / 9, 1);
  Ship& s = gunner(a);
  // The lances add 0.045 + 0.006 = 0.051, which takes heat from 1.2 to 1.251 and starts the vent.
  s.heat = 1.2;
  s.overdrive = 1;
  a.fire_lances(s, 0);
  EXPECT_EQ(s.vent, 0.95);
  EXPECT_EQ(a.stats.cooling_cycles, 1);
  s.vent = 0.5;
  // 1.251 + 0.5 would be 1.751. The vent is lowered to 0.5 first so that a restart to 0.95 would
  // be noticed.
  a.add_heat(s, 0.5);
  EXPECT_EQ(s.vent, 0.5);  // not restarted
  EXPECT_EQ(s.heat, 1.4);  // capped
  EXPECT_EQ(a.stats.cooling_cycles, 1);

  a.mothership = std::make_shared<Mothership>(a.next_id++, 600, 300, 0, PURPLE, 0, 60);
  a.add_heat(*a.mothership, 1.3);
  EXPECT_EQ(a.mothership->heat, 0);
}
