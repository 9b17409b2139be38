// The mothership's frame: where its guns and bays sit and how far its beam
// reaches, shared by its rules, the pilots who keep clear of it and its art.
// Points are in the mothership's own frame (x towards the bow), before the
// tier's scale.
#pragma once

#include <array>

#include "raster/geometry.hpp"

namespace lumarch {

// The two turrets, port and starboard.
inline constexpr std::array<Vec2, 2> BOSS_TURRETS{{{-30, -112}, {-30, 112}}};
// Where the beam leaves the bow.
inline constexpr Vec2 BOSS_BEAM_EMITTER{158, 0};
// The beam's reach from the emitter.
inline constexpr double BOSS_BEAM_LENGTH = 1350;
// How long the beam fires, and the turrets' muzzle flash and the point
// defence's rays last, in seconds.
inline constexpr double BOSS_BEAM_FIRE_SECONDS = 0.6;
inline constexpr double BOSS_TURRET_FLASH_SECONDS = 0.22;
inline constexpr double BOSS_DEFENSE_RAY_SECONDS = 0.28;

}  // namespace lumarch
