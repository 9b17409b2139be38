// Small hand-built battle scenes for tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "battle/arena.hpp"

namespace lumarch::scenes {

// Only the fighters at the given places in `ships` stay alive.
inline void keep_only(Arena& a, std::initializer_list<std::size_t> keep) {
  for (std::size_t i = 0; i < a.ships.size(); ++i) {
    bool kept = false;
    for (std::size_t k : keep) kept |= k == i;
    a.ships[i]->alive = kept;
  }
  a.refresh_factions();
}

// Puts fighter `index` at rest at (x, y) with the given heading, past its arrival immunity.
inline Ship& place(Arena& a, std::size_t index, double x, double y, double angle = 0) {
  Ship& s = *a.ships[index];
  s.x = s.px = x;
  s.y = s.py = y;
  s.angle = s.pa = s.command = angle;
  s.vx = s.vy = s.omega = 0;
  s.age = 2;
  s.trail.clear();
  return s;
}

inline void steps(Arena& a, int n) {
  for (int i = 0; i < n; ++i) a.step(STEP);
}

// The whole simulation state of two arenas is the same.
inline void expect_same_state(const Arena& a, const Arena& b) {
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.round, b.round);
  ASSERT_EQ(a.ships.size(), b.ships.size());
  for (std::size_t i = 0; i < a.ships.size(); ++i) EXPECT_TRUE(*a.ships[i] == *b.ships[i]) << "ship " << i;
  EXPECT_TRUE(a.bolts == b.bolts);
  EXPECT_TRUE(a.crystals == b.crystals);
  EXPECT_TRUE(a.asteroids == b.asteroids);
  EXPECT_TRUE(a.pulses == b.pulses);
  EXPECT_TRUE(a.rings == b.rings);
  EXPECT_TRUE(a.fragments == b.fragments);
  EXPECT_TRUE(a.collapses == b.collapses);
  EXPECT_TRUE(a.hit_sparks == b.hit_sparks);
  EXPECT_TRUE(a.rift_arcs == b.rift_arcs);
  EXPECT_TRUE(a.fading_trails == b.fading_trails);
  EXPECT_TRUE(a.hull_shards == b.hull_shards);
  EXPECT_EQ(a.hazard_queue, b.hazard_queue);
  EXPECT_EQ(a.factions, b.factions);
  EXPECT_EQ(a.alive_colors, b.alive_colors);
  EXPECT_EQ(a.victory, b.victory);
  EXPECT_EQ(a.victory_at, b.victory_at);
  EXPECT_EQ(a.camera_x, b.camera_x);
  EXPECT_EQ(a.camera_y, b.camera_y);
  EXPECT_EQ(a.zoom, b.zoom);
  EXPECT_EQ(a.prev_camera, b.prev_camera);
  EXPECT_TRUE(a.stats == b.stats);
  EXPECT_EQ(a.next_id, b.next_id);
  EXPECT_EQ(bool(a.mothership), bool(b.mothership));
  if (a.mothership && b.mothership) {
    EXPECT_TRUE(*a.mothership == *b.mothership);
  }
}

}  // namespace lumarch::scenes
