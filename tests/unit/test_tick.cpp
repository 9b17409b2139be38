#include <gtest/gtest.h>

#include <cmath>

#include "battle/arena.hpp"
#include "battle_scenes.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

namespace {

// A bolt of `owner` that crosses (x, y) during the next step, flying east.
Bolt crossing(const Arena& a, int owner, double x, double y, BoltKind kind = BoltKind::Bolt) {
  Bolt b(x - 3, y, 600, 0, owner, a.ships[owner]->color);
  b.kind = kind;
  return b;
}

}  // namespace

TEST(Tick, NewArrivalsAreImmuneToBoltsAndNoShipIsHitTwice) {
  Arena a(16.0 / 9, 4);
  keep_only(a, {0, 1});
  Ship& s = place(a, 0, 400, 300);
  place(a, 1, 900, 600);
  s.speed = 0;

  s.age = 1.0;  // fresh: the bolt passes straight through
  a.bolts.push_back(crossing(a, 1, s.x, s.y));
  a.step(STEP);
  ASSERT_EQ(a.bolts.size(), 1u);
  EXPECT_TRUE(a.bolts[0].struck.empty());
  EXPECT_GT(a.bolts[0].life, 0);

  a.bolts.clear();
  s.age = 2.0;
  Bolt piercing = crossing(a, 1, s.x, s.y);
  piercing.pierce = 3;
  a.bolts.push_back(piercing);
  a.step(STEP);
  ASSERT_EQ(a.bolts.size(), 1u);
  EXPECT_TRUE(a.bolts[0].struck.contains(s.id));
  EXPECT_EQ(a.bolts[0].pierce, 2);
  a.bolts[0].x = s.x - 3;  // send it through once more
  a.bolts[0].life = 1;
  a.step(STEP);
  EXPECT_EQ(a.bolts[0].pierce, 2);  // the same ship is never hit twice

  // A friendly bolt never hits.
  Bolt own = crossing(a, 0, s.x, s.y);
  a.bolts.assign(1, own);
  a.step(STEP);
  EXPECT_TRUE(a.bolts[0].struck.empty());
}

TEST(Tick, PiercingBoltWeakensWithEachShipInCombatantOrder) {
  for (int pierce : {6, 5}) {
    Arena a(16.0 / 9, 4);
    const std::size_t row[] = {1, 2, 3, 5, 6};
    keep_only(a, {1, 2, 3, 5, 6});
    // Placed right to left, so the list order differs from the order along the path.
    for (std::size_t k = 0; k < 5; ++k) place(a, row[k], 340 - 10 * k, 300).speed = 0;
    Bolt lance(290, 300, 9000, 0, 0, CYAN);  // sweeps the whole row in one step
    lance.kind = BoltKind::Lance;
    lance.damage = 4.2;
    lance.pierce = pierce;
    a.bolts.push_back(lance);
    a.step(STEP);
    if (pierce == 5) {
      EXPECT_TRUE(a.bolts.empty());  // spent on the fifth ship
      continue;
    }
    ASSERT_EQ(a.bolts.size(), 1u);
    const Bolt& b = a.bolts[0];
    EXPECT_EQ(std::vector<int>(b.struck.begin(), b.struck.end()), (std::vector<int>{1, 2, 3, 5, 6}));
    EXPECT_NEAR(b.damage, 4.2 * std::pow(0.8, 5), 1e-12);
    EXPECT_EQ(b.pierce, 1);
  }
}

TEST(Tick, BoltsWellOutsideTheWorldAreCulled) {
  Arena a(16.0 / 9, 4);
  for (double beyond : {79.0, 81.0}) a.bolts.emplace_back(a.w + beyond, 300, 0, 0, 0, CYAN);
  a.bolts.emplace_back(300, 300, 0, 0, 0, CYAN);
  a.bolts.back().life = 0.001;  // runs out during the step
  a.step(STEP);
  ASSERT_EQ(a.bolts.size(), 1u);
  EXPECT_EQ(a.bolts[0].x, a.w + 79);
}

TEST(Tick, PilotedShipIsHeldInsideTheWorld) {
  Arena a(16.0 / 9, 4);
  Ship& s = place(a, 0, 21, 300, M_PI);
  s.vx = -200;
  a.player_id = s.id;
  a.pointer = {0, 0.5};
  a.step(STEP);
  EXPECT_EQ(s.x, 20);
  EXPECT_EQ(s.vx, 0);

  // An unpiloted ship may leave the world.
  Ship& free = place(a, 1, 21, 400, M_PI);
  free.vx = -200;
  a.step(STEP);
  EXPECT_LT(free.x, 20);
}

TEST(Tick, SeveralLevelsAtOnceGiveOneRingAndAtMostThreeHull) {
  Arena a(16.0 / 9, 4);
  Ship& s = place(a, 0, 300, 300);
  s.xp = 7;
  a.step(STEP);
  EXPECT_EQ(s.level, 0);
  const std::size_t rings = a.rings.size();
  s.xp = 16;
  s.hp = 33;
  a.step(STEP);
  EXPECT_EQ(s.level, 2);
  EXPECT_EQ(s.hp, 34);  // +3 capped at the new maximum
  EXPECT_EQ(s.upgrade, 1.7);
  EXPECT_EQ(a.stats.upgrades, 1);
  ASSERT_EQ(a.rings.size(), rings + 1);
  EXPECT_EQ(a.rings.back().radius, 55);
  EXPECT_EQ(a.rings.back().life, 0.9);
}

TEST(Tick, FanWindsUpWhileAimedAndDrainsWhenTheAimIsLost) {
  Arena a(16.0 / 9, 4);
  keep_only(a, {0, 1});
  Ship& s = place(a, 0, 300, 360, 0);
  Ship& t = place(a, 1, 700, 360, 0);
  s.spread = 1;
  s.speed = t.speed = 0;
  s.target = t.id;
  s.retarget = 100;
  steps(a, 24);  // 0.2 s of wind-up
  EXPECT_NEAR(s.fan_charge, 24 * STEP / FAN_WINDUP, 1e-9);
  t.alive = false;  // the aim is lost: 0.714 of a charge drains in 0.114 s
  steps(a, 13);
  EXPECT_GT(s.fan_charge, 0);
  a.step(STEP);
  EXPECT_EQ(s.fan_charge, 0);
}

TEST(Tick, AegisRegeneratesUpToCapacityOnly) {
  Arena a(16.0 / 9, 4);
  Ship& s = place(a, 0, 300, 300);
  s.aegis = 1;
  s.shield = 3;
  a.step(STEP);
  EXPECT_NEAR(s.shield, 3 + 0.55 * STEP, 1e-12);
  EXPECT_NEAR(a.stats.regenerated, 0.55 * STEP, 1e-12);
  s.shield = SHIELD_CAPACITY[1];
  const double before = a.stats.regenerated;
  a.step(STEP);
  EXPECT_EQ(s.shield, SHIELD_CAPACITY[1]);
  EXPECT_EQ(a.stats.regenerated, before);
}

TEST(Tick, CameraClosesOnALastFighterAndReturnsWhenPiloted) {
  Arena a(16.0 / 9, 4);
  keep_only(a, {0});
  place(a, 0, 200, 200).speed = 0;
  steps(a, 240);
  // Zoom heads for 1.85; the centre is held where the view stays inside the world.
  EXPECT_NEAR(a.zoom, 1 + 0.85 * (1 - std::exp(-0.48 * 2)), 1e-6);
  EXPECT_LT(a.camera_x, a.w / 2);
  EXPECT_GE(a.camera_x, a.w / (2 * 1.85) - 1e-9);

  a.pointer = {0.5, 0.5};
  a.player_id = a.ships[0]->id;
  const double z = a.zoom;
  steps(a, 120);
  EXPECT_NEAR(a.zoom, 1 + (z - 1) * std::exp(-1.7), 1e-6);
  EXPECT_GT(a.camera_x, 0.5 * a.w - 0.2 * (a.w / 2));
}

TEST(Tick, GuidedBoltsTurnToTheNearestEnemyWhenTheirTargetDies) {
  Arena a(16.0 / 9, 4);
  keep_only(a, {0, 1, 2});
  place(a, 0, 100, 100).speed = 0;
  place(a, 1, 600, 300).speed = 0;
  place(a, 2, 640, 500).speed = 0;
  Bolt m(300, 300, 300, 0, 0, PURPLE);
  m.kind = BoltKind::Missile;
  m.guided = true;
  m.target = 99;  // gone
  a.bolts.push_back(m);
  a.step(STEP);
  EXPECT_EQ(a.bolts[0].target, 1);

  a.ships[1]->alive = false;
  a.ships[2]->alive = false;
  a.bolts[0].vx = 300;
  a.bolts[0].vy = 0;
  a.step(STEP);
  EXPECT_EQ(a.bolts[0].target, -1);
  EXPECT_EQ(a.bolts[0].vy, 0);  // flies straight on
}

TEST(Tick, FightersFlyInAndLeaveTrails) {
  Arena a(16.0 / 9, 417);
  steps(a, 1680);
  for (const auto& s : a.ships) {
    ASSERT_TRUE(s->alive);
    EXPECT_GT(s->x, 0);
    EXPECT_LT(s->x, a.w);
    EXPECT_GT(s->y, 0);
    EXPECT_LT(s->y, a.h);
    ASSERT_FALSE(s->trail.empty());
    EXPECT_EQ(s->trail.size(), 72u);
    EXPECT_EQ(s->trail.back().ports, s->style == 5 ? 1 : 2);
    // Samples fall every third or fourth step.
    const double gap = s->trail.back().time - s->trail[s->trail.size() - 2].time;
    EXPECT_GE(gap, 3 * STEP - 1e-9);
    EXPECT_LE(gap, 4 * STEP + 1e-9);
    EXPECT_GE(s->target, 0);  // everyone has picked a fight
  }
}

TEST(Tick, SameSeedSameStateAfterAnyNumberOfSteps) {
  Arena a(16.0 / 9, 2024), b(16.0 / 9, 2024);
  for (int n : {1, 9, 500, 3000}) {
    steps(a, n);
    steps(b, n);
    expect_same_state(a, b);
  }
}

TEST(Tick, AnHourOfBattleRunsCleanly) {
  Arena a(21.0 / 9, 31337);
  for (int i = 0; i < 432000; ++i) a.step(STEP);
  EXPECT_NEAR(a.time, 3600, 1e-6);
  for (const auto& s : a.ships) {
    EXPECT_TRUE(std::isfinite(s->x) && std::isfinite(s->y) && std::isfinite(s->angle));
  }
}

TEST(Tick, TheStepThatStartsARoundFramesTheOldRoundsSurvivors) {
  // Twin arenas, one fighter left in each; only the first is due for a new round.
  auto survivor_scene = [](bool due, bool survivor) {
    auto a = std::make_unique<Arena>(16.0 / 9, 4);
    keep_only(*a, survivor ? std::initializer_list<std::size_t>{0} : std::initializer_list<std::size_t>{});
    if (survivor) place(*a, 0, 200, 200).speed = 0;
    a->camera_x = 900;
    a->camera_y = 500;
    a->victory_at = due ? a->time - VICTORY_PAUSE - 1 : a->time;
    return a;
  };
  for (bool survivor : {true, false}) {
    auto restarting = survivor_scene(true, survivor), waiting = survivor_scene(false, survivor);
    const int round = restarting->round;
    restarting->step(STEP);
    waiting->step(STEP);
    ASSERT_EQ(restarting->round, round + 1) << survivor;
    ASSERT_EQ(waiting->round, round);
    EXPECT_EQ(restarting->camera_x, waiting->camera_x) << survivor;
    EXPECT_EQ(restarting->camera_y, waiting->camera_y) << survivor;
    EXPECT_EQ(restarting->zoom, waiting->zoom) << survivor;
    if (!survivor) {
      EXPECT_EQ(restarting->camera_x, 900);  // nobody was alive: the camera stays
    }
  }
}
