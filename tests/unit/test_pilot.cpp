#include <gtest/gtest.h>

#include <cmath>

#include "battle/arena.hpp"
#include "battle_scenes.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

namespace {

// How often `think` picks each of the living enemies of fighter 0 from scratch.
std::map<int, int> choices(Arena& a, int trials, int current = -1) {
  std::map<int, int> counts;
  Ship& s = *a.ships[0];
  const ShipList alive = a.living();
  for (int i = 0; i < trials; ++i) {
    s.target = current;
    s.retarget = 0;
    a.think(s, alive);
    counts[s.target]++;
  }
  return counts;
}

}  // namespace

TEST(PilotTargets, NearerEnemiesAreLikelierByWeight) {
  Arena a(16.0 / 9, 12);
  keep_only(a, {0, 1, 2});
  place(a, 0, 300, 360);
  place(a, 1, 600, 360);  // 300 away
  place(a, 2, 300, 960);  // 600 away (outside the world is fine)
  const auto counts = choices(a, 4000);
  // Weights 1/420 and 1/720: the nearer is chosen 720/1140 of the time.
  EXPECT_NEAR(counts.at(1) / 4000.0, 720.0 / 1140, 0.03);
}

TEST(PilotTargets, StrongEnemiesAreSoughtFromFartherAway) {
  Arena a(16.0 / 9, 13);
  keep_only(a, {0, 1, 2});
  place(a, 0, 300, 360);
  place(a, 1, 1100, 360);  // 800 away but deadly: pressure capped at 1.6, priority 500
  Ship& strong = *a.ships[1];
  strong.overdrive = strong.aegis = strong.swarm = strong.spread = 4;
  strong.void_crown = 2;
  place(a, 2, 300, 860);  // 500 away, plain: priority 500
  const auto counts = choices(a, 4000);
  EXPECT_NEAR(counts.at(1) / 4000.0, 0.5, 0.03);
}

TEST(PilotTargets, AReChoiceSwitchesWheneverItCan) {
  Arena a(16.0 / 9, 14);
  keep_only(a, {0, 1, 2});
  place(a, 0, 300, 360);
  place(a, 1, 500, 360);
  place(a, 2, 300, 560);
  auto counts = choices(a, 300, /*current=*/1);
  EXPECT_EQ(counts.count(1), 0u);
  EXPECT_EQ(counts.at(2), 300);

  a.ships[2]->alive = false;  // one enemy left: it is chosen again
  a.refresh_factions();
  counts = choices(a, 50, 1);
  EXPECT_EQ(counts.at(1), 50);
}

TEST(PilotTargets, LoneSurvivorWandersAndKeepsItsThrottle) {
  Arena a(16.0 / 9, 15);
  keep_only(a, {0});
  Ship& s = place(a, 0, 300, 360);
  s.throttle = 0.85;
  s.target = 4;
  a.time = 10;
  a.think(s, a.living());
  EXPECT_EQ(s.target, -1);
  EXPECT_EQ(s.throttle, 0.85);
  const double wx = 0.5 * a.w + 400 * std::cos(3.0), wy = 0.5 * a.h + 160 * std::sin(4.0);
  EXPECT_NEAR(s.command, std::atan2(wy - 360, wx - 300), 1e-9);
}

TEST(PilotAttack, ALongChaseBreaksAwayToAScoredWaypoint) {
  Arena a(16.0 / 9, 16);
  keep_only(a, {0, 1});
  Ship& s = place(a, 0, 300, 360, 0);
  place(a, 1, 800, 360);
  s.target = 1;
  s.retarget = 100;
  s.attack_time = 4.2;
  a.time = 20;
  a.think(s, a.living());
  EXPECT_EQ(a.stats.breakaways, 1);
  EXPECT_EQ(s.attack_time, 0);
  EXPECT_EQ(s.throttle, 1.18);
  EXPECT_NEAR(s.escape_until, 20 + 1.9, 1e-12);  // id 0
  EXPECT_LE(std::hypot(s.waypoint_x - 300, s.waypoint_y - 360), 390 + 1e-9);
  EXPECT_GE(s.waypoint_x, 90);
  EXPECT_LE(s.waypoint_x, a.w - 90);
  EXPECT_GE(s.waypoint_y, 80);
  EXPECT_LE(s.waypoint_y, a.h - 80);

  // Escaping: the pilot flies to the waypoint and does not count the run.
  a.think(s, a.living());
  EXPECT_EQ(a.stats.breakaways, 1);
  EXPECT_NEAR(s.command, std::atan2(s.waypoint_y - 360, s.waypoint_x - 300), 1e-9);
}

TEST(PilotPursuit, EvenAndOddIdsFlankToOppositeSides) {
  Arena a(16.0 / 9, 17);
  keep_only(a, {0, 1, 2});
  Ship& prey = place(a, 2, 900, 360);
  prey.vx = 100;  // moving along +x
  double side[2];
  for (int k : {0, 1}) {
    Ship& s = place(a, k, 200, 360, 0);
    s.target = 2;
    s.retarget = 100;
    a.think(s, a.living());
    side[k] = angle_delta(s.command, 0);
  }
  EXPECT_LT(side[0] * side[1], 0);
}

TEST(PilotBorder, ClosesInFiftyFiveSecondsIntoARound) {
  Arena a(16.0 / 9, 18);
  keep_only(a, {0});
  a.time = a.round_start + 85;
  const double inset = 0.125 * a.w;  // ease(0.5) x 0.25
  const double left = inset + 80;
  Ship& s = place(a, 0, left - 19, 360);
  a.think(s, a.living());
  const double wx = 0.5 * a.w + 400 * std::cos(0.3 * a.time), wy = 0.5 * a.h + 160 * std::sin(0.4 * a.time);
  const Vec2 u = unit(wx - s.x, wy - s.y);
  EXPECT_NEAR(s.command, std::atan2(u.y, u.x + 3 * 19 / 95.0), 1e-9);

  place(a, 0, left + 1, 360);  // just inside: no push
  a.think(s, a.living());
  const Vec2 v = unit(wx - s.x, wy - s.y);
  EXPECT_NEAR(s.command, std::atan2(v.y, v.x), 1e-9);
}

TEST(PilotDodge, SidestepsOnlyBoltsPassingWithin29Units) {
  struct Case {
    double miss;
    bool dodges;
  };
  for (const Case c : {Case{30, false}, Case{28.9, true}}) {
    Arena a(16.0 / 9, 19);
    keep_only(a, {0, 1});
    Ship& s = place(a, 0, 400, 360, 0);
    place(a, 1, 1000, 700);
    s.target = 1;
    s.retarget = 100;
    a.think(s, a.living());
    const double undisturbed = s.command;
    // A hostile bolt flying down the screen that passes `miss` ahead of the fighter in 0.2 s.
    a.bolts.emplace_back(400 + c.miss, 360 - 100, 0, 500, 1, GREEN);
    place(a, 0, 400, 360, 0);
    a.think(s, a.living());
    EXPECT_EQ(s.command != undisturbed, c.dodges) << c.miss;
  }
}

TEST(FiringAngle, LeadsMovingTargetsAndFallsBackToTheBearing) {
  Arena a(16.0 / 9, 20);
  Ship& s = place(a, 0, 100, 100);
  Ship& t = place(a, 1, 400, 500);
  EXPECT_NEAR(a.firing_angle(s, t), std::atan2(400, 300), 1e-12);  // both at rest

  t.vx = 900;  // outruns the shot, moving away: no positive root
  t.x = 700;
  t.y = 100;
  EXPECT_NEAR(a.firing_angle(s, t), 0, 1e-12);

  // A crossing target: the shot at the returned heading meets it.
  t.x = 500;
  t.y = 100;
  t.vx = 0;
  t.vy = 120;
  const double aim = a.firing_angle(s, t);
  const double rx = 400, vy = 120, p = 550;
  const double tau = rx / (p * std::cos(aim));
  EXPECT_NEAR(p * std::sin(aim) * tau, vy * tau, 1e-6);
  EXPECT_GT(aim, 0);
}
