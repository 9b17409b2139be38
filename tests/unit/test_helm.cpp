#include <gtest/gtest.h>

#include <cmath>

#include "battle/arena.hpp"
#include "battle_scenes.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

TEST(Helm, PointerMapsThroughTheCamera) {
  Arena a(16.0 / 9, 1);
  a.pointer = {0.5, 0.5};
  EXPECT_EQ(a.pointer_world(), (Vec2{640, 360}));
  a.pointer = {0, 0};
  EXPECT_EQ(a.pointer_world(), (Vec2{0, 0}));
  a.camera_x = 500;
  a.camera_y = 300;
  a.zoom = 2;
  EXPECT_EQ(a.pointer_world(), (Vec2{500 - 320, 300 - 180}));
  // Interpolated, with no leftover time, the previous camera is the one drawn.
  EXPECT_EQ(a.pointer_world(true), (Vec2{0, 0}));
}

TEST(Helm, TakingControlPicksTheNearestVisibleFighter) {
  Arena a(16.0 / 9, 1);
  a.boost_held = true;
  EXPECT_EQ(a.take_control(), nullptr);  // every fighter is still outside the view
  EXPECT_FALSE(a.player_id);
  EXPECT_TRUE(a.boost_held);

  place(a, 3, 700, 400);
  place(a, 5, 600, 380);
  place(a, 7, 10, 380);  // within 15 units of the edge: not a candidate
  a.pointer = {0, 380.0 / 720};
  const ShipPtr s = a.take_control();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, a.ships[5]);
  EXPECT_EQ(a.player_id, 5);
  EXPECT_FALSE(a.boost_held);
  EXPECT_EQ(s->think, 0);
  EXPECT_EQ(a.rings.back().radius, 80);

  s->escape_until = 99;
  s->attack_time = 3;
  a.boost_held = true;
  a.release_control();
  EXPECT_FALSE(a.player_id);
  EXPECT_FALSE(a.boost_held);
  EXPECT_EQ(s->escape_until, 0);
  EXPECT_EQ(s->attack_time, 0);
}

TEST(Helm, ThrottleFollowsThePointerDistance) {
  struct Case {
    double distance, throttle;
    bool turns;
  };
  const Case cases[] = {{20, 11.0 / 115, true}, {124, 1, true}, {400, 1, true}, {8, 0, false}};
  for (const auto& c : cases) {
    Arena a(16.0 / 9, 1);
    Ship& s = place(a, 0, 400, 360, 1.0);
    a.pointer = {(400 + c.distance) / a.w, 0.5};
    a.steer_player(s);
    EXPECT_NEAR(s.throttle, c.throttle, 1e-12) << c.distance;
    EXPECT_EQ(s.command, c.turns ? 0.0 : 1.0) << c.distance;
  }
}

TEST(Helm, AutomaticAimWeighsBearingAgainstDistance) {
  Arena a(16.0 / 9, 1);
  keep_only(a, {0, 1, 2});
  Ship& s = place(a, 0, 300, 360, 0);
  place(a, 1, 300 + 100 * std::cos(0.5), 360 + 100 * std::sin(0.5));  // score 475
  place(a, 2, 700, 360);                                              // score 400
  a.aim_player(s, a.living());
  EXPECT_EQ(s.target, 2);
  a.ships[2]->alive = false;
  a.ships[1]->alive = false;
  a.refresh_factions();
  a.aim_player(s, a.living());
  EXPECT_EQ(s.target, -1);
}

TEST(Helm, BoostDrainsLocksAndRefills) {
  // Held throughout: active for 2.6 s, then locked until the charge is full again.
  {
    Arena a(16.0 / 9, 1);
    Ship& s = place(a, 0, 400, 360);
    a.player_id = s.id;
    a.boost_held = true;
    int active = 0, step = 0, ready_at = -1;
    for (; step < 1200 && ready_at < 0; ++step) {
      a.update_boost(s, STEP);
      active += s.boost_was_active;
      if (a.audio_events.back().kind == SoundKind::Ready) ready_at = step;
    }
    a.update_boost(s, STEP);  // the full charge unlocks it on the next step
    EXPECT_FALSE(s.boost_locked);
    EXPECT_TRUE(s.boost_was_active);
    EXPECT_NEAR(active, 312, 1);  // 2.6 s
    // Locked at 2.6 s; refilling from 3.3 s; full at 8.8 s.
    EXPECT_NEAR(ready_at, (2.6 + 0.7 + 5.5) / STEP, 2);
    EXPECT_EQ(a.audio_events[0].kind, SoundKind::Boost);
  }
  // Released when it runs out: usable again 1.21 s after the refill starts.
  {
    Arena a(16.0 / 9, 1);
    Ship& s = place(a, 0, 400, 360);
    a.player_id = s.id;
    a.boost_held = true;
    while (!s.boost_locked) a.update_boost(s, STEP);
    a.boost_held = false;
    int waited = 0;
    while (s.boost_locked) {
      a.update_boost(s, STEP);
      ++waited;
    }
    EXPECT_NEAR(waited * STEP, 0.7 + 0.22 * 5.5, 2 * STEP);
  }
  // No boost when the pointer sits on the ship.
  {
    Arena a(16.0 / 9, 1);
    Ship& s = place(a, 0, 400, 360);
    a.player_id = s.id;
    a.boost_held = true;
    s.throttle = 0.0957;
    a.update_boost(s, STEP);
    EXPECT_FALSE(s.boost_was_active);
    EXPECT_EQ(s.boost_energy, 1);
  }
}

TEST(Helm, LosingThePilotedShipReleasesTheHelmInTheSameStep) {
  Arena a(16.0 / 9, 1);
  Ship& s = place(a, 4, 400, 360);
  a.player_id = s.id;
  a.boost_held = true;
  s.alive = false;
  a.step(STEP);
  EXPECT_FALSE(a.player_id);
  EXPECT_FALSE(a.boost_held);
  EXPECT_EQ(a.player_ship(), nullptr);
  EXPECT_EQ(a.ships[4].get(), &s);  // the record stays, dead
}
