// The player's helm: the ship under it, taking and releasing it, steering, aiming and boost.
#include <algorithm>
#include <cmath>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

// The helm is held as an id and looked up among living ships on each call, so a dead ship reads as
// none even while player_id is still set. The pointer, a fraction of the view, becomes a world
// point through the camera, and both picking and steering start from it. Steering, aiming and
// boost leave their results in the ship they are given.
ShipPtr Arena::player_ship() const {
  if (!player_id) return nullptr;
  for (const auto& s : ships)
    if (s->alive && s->id == *player_id) return s;
  return nullptr;
}

// The camera as drawn: the previous step's blended into the current by `a`.
Camera Arena::drawn_camera(double a) const {
  return {lerp(prev_camera.x, camera_x, a), lerp(prev_camera.y, camera_y, a),
          lerp(prev_camera.zoom, zoom, a)};
}

Vec2 Arena::pointer_world(bool interpolated) const {
  const double a = interpolated ? clamp(accumulator / STEP, 0, 1) : 1;
  const Camera c = drawn_camera(a);
  // With w 1000, zoom 2 and pointer.x 0.75, the point lies 125 units right of the camera's centre.
  return {c.x + (pointer.x - 0.5) * w / c.zoom, c.y + (pointer.y - 0.5) * h / c.zoom};
}

ShipPtr Arena::take_control() {
  const Vec2 p = pointer_world(true);
  const Camera c = drawn_camera(clamp(accumulator / STEP, 0, 1));
  // Only ships well inside the visible part of the world can be picked.
  const double left = std::max(15.0, c.x - w / (2 * c.zoom) + 15);
  const double right = std::min(w - 15, c.x + w / (2 * c.zoom) - 15);
  const double top = std::max(15.0, c.y - h / (2 * c.zoom) + 15);
  const double bottom = std::min(h - 15, c.y + h / (2 * c.zoom) - 15);

  ShipPtr chosen;
  double best = 0;
  for (const auto& s : ships) {
    if (!s->alive || !(s->x > left && s->x < right && s->y > top && s->y < bottom)) continue;
    const double d2 = (s->x - p.x) * (s->x - p.x) + (s->y - p.y) * (s->y - p.y);
    if (!chosen || d2 < best) {
      chosen = s;
      best = d2;
    }
  }
  if (!chosen) return nullptr;
  // Done only once a ship is found, so a miss keeps the current helm. It must precede the new id,
  // which it would otherwise clear.
  release_control();
  player_id = chosen->id;
  chosen->think = 0;
  rings.push_back({chosen->x, chosen->y, time, 0.65, chosen->color, 80});
  return chosen;
}

void Arena::release_control() {
  if (const ShipPtr s = player_ship()) {
    // Its pilot decides afresh next step, with no escape and a fresh attack run.
    s->think = 0;
    s->escape_until = 0;
    s->attack_time = 0;
    s->attack_turn = 0;
  }
  player_id.reset();
  boost_held = false;
}

void Arena::steer_player(Ship& s) {
  const Vec2 p = pointer_world();
  const double gx = clamp(p.x, 35, w - 35), gy = clamp(p.y, 35, h - 35);
  const double d = pmath::hypot(gx - s.x, gy - s.y);
  // Within 9 units the old heading stays, since the bearing to so near a point swings wildly.
  if (d > 9) s.command = pmath::atan2(gy - s.y, gx - s.x);
  // Stops on the pointer, full cruise from 124 units away.
  s.throttle = clamp((d - 9) / 115, 0, 1);
}

void Arena::aim_player(Ship& s, const ShipList& alive) {
  Ship* best = nullptr;
  double best_score = 0;
  for (const auto& o : combatants(alive)) {
    if (!o->alive || !hostile(s.id, o->id)) continue;
    const double bearing = pmath::atan2(o->y - s.y, o->x - s.x);
    // A radian of turn weighs as much as 750 units of distance: a foe dead ahead at 700 beats one
    // 0.5 radians off at 400, which scores 775.
    const double score =
        std::fabs(angle_delta(bearing, s.angle)) * 750 + pmath::hypot(o->x - s.x, o->y - s.y);
    if (!best || score < best_score) {
      best = o.get();
      best_score = score;
    }
  }
  s.target = best ? best->id : -1;
}

void Arena::update_boost(Ship& s, double dt) {
  const bool held = player_id && *player_id == s.id && boost_held;
  const double before = s.boost_energy;
  // After running dry, boost unlocks at 0.22 if the control is let go, but only at full charge
  // while it stays held.
  if (s.boost_energy >= 1 || (!held && s.boost_energy >= 0.22)) s.boost_locked = false;
  const bool active = held && !s.boost_locked && s.boost_energy > 0 && s.throttle > 0.2;
  if (active && !s.boost_was_active) note_sound(SoundKind::Boost, s);
  s.boost_was_active = active;
  if (active) {
    s.boost_energy = std::max(0.0, s.boost_energy - dt / BOOST_DURATION);
    // Rearmed on every boosting step, so refilling waits out the whole delay after the last one.
    s.boost_delay = BOOST_RECOVERY;
    if (s.boost_energy <= 0) s.boost_locked = true;
  } else {
    s.boost_delay = std::max(0.0, s.boost_delay - dt);
    if (s.boost_delay <= 0) s.boost_energy = std::min(1.0, s.boost_energy + dt / BOOST_REFILL);
  }
  // Comparing with the charge on entry sounds this once, on the step that reaches full.
  if (before < 1 && s.boost_energy >= 1) note_sound(SoundKind::Ready, s);
  s.boost_mix = approach(s.boost_mix, active ? 1 : 0, 8, dt);
}

}  // namespace lumarch
