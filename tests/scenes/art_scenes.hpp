// Hand-built battle scenes that show every kind of effect, salvage, rock and
// mothership state; shared by the drawing tests and the render benchmarks.
#pragma once

#include <numbers>

#include "battle/arena.hpp"

namespace lumarch::scenes {

// Everything in the effect lists alive at once, one crystal of each kind and
// one asteroid of each size class, in a 1280 x 720 world.
inline void every_effect(Arena& a) {
  for (int i = 0; i < 30; ++i) a.step(STEP);
  const double now = a.time;
  // Shards and sparks from a broken fighter.
  a.break_hull(*a.ships[0]);
  for (int i = 0; i < 12; ++i) a.add_impact(200 + 20 * i, 120, 0.3 * i, COLORS[i % 4], i % 2 == 0);
  a.collapses.push_back({640, 360, now - 0.6, 0.3});
  a.rift_arcs.push_back({300, 500, 520, 430, now - 0.1, 0});
  a.rift_arcs.push_back({520, 430, 700, 520, now - 0.25, 1});
  Pulse p;
  p.x = 900;
  p.y = 200;
  p.born = now - 0.3;
  p.radius = 150;
  a.pulses.push_back(p);
  a.rings.push_back({1000, 500, now - 0.2, 1.15, PINK, 85});
  a.rings.push_back({1000, 500, now + 0.3, 2.8, PURPLE, 300});  // not born yet
  for (int i = 0; i < 7; ++i)
    a.fragments.push_back(
        {1100, 300, 60.0 * std::cos(i), 60.0 * std::sin(i), double(i), 1.5, now - 0.3, 2, GREEN, 11});
  for (int kind = 0; kind < 5; ++kind) {
    Crystal& c = a.add_crystal(180 + 90 * kind, 640, COLORS[kind == 4 ? 2 : kind], kind == 4);
    c.vx = c.vy = 0;
    c.px = c.x;
    c.py = c.y;
    c.age = 2;
  }
  for (int size = 0; size < 5; ++size) {
    std::array<double, 9> shape{1, 0.9, 1.05, 0.85, 1, 0.95, 1.08, 0.8, 0.92};
    const auto range = ASTEROID_SIZES[size];
    Asteroid& r = a.asteroids.emplace_back(150 + 240 * size, 300 + 40 * (size % 2), -120 + 40 * size, 30,
                                           range.high, 0.3, 0.4 * size, shape);
    r.size_class = size;
  }
}

// The mothership in the field at `tier`, optionally charging or firing its beam,
// with a few rays of point defence and half its hull gone when `damaged`.
inline Mothership& mothership_scene(Arena& a, int tier, BeamPhase phase, bool damaged = false) {
  Ship& veteran = *a.ships[0];
  veteran.x = veteran.px = 900;
  veteran.y = veteran.py = 360;
  veteran.boss_victories = tier;
  veteran.rounds_survived = 6;
  a.start_mothership(veteran);
  Mothership& m = *a.mothership;
  m.x = m.px = 480;
  m.y = m.py = 360;
  m.angle = m.pa = 0;
  m.age = 9;
  m.beam_phase = phase;
  m.beam_elapsed = phase == BeamPhase::Charge ? 1.2 : 0.3;
  m.beam_angle = m.previous_beam_angle = 0.05;
  m.turret_angles = m.previous_turrets = {-0.4, 0.5};
  m.turret_flash = 0.1;
  m.seeker_clock = 0.4;
  m.shield_flash = 0.2;
  m.shield_angle = std::numbers::pi / 2;
  if (damaged) {
    m.hp = 0.5 * m.max_hp;
    m.health_display = m.previous_health_display = 0.5;
    m.siege_mix = 1;
  }
  m.defense_rays.push_back({m.x - 70, m.y - 65, m.x + 100, m.y - 180, a.time - 0.05});
  return m;
}

}  // namespace lumarch::scenes
