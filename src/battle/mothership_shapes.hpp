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

// ---------------------------------------------------------------- art
// Shapes of the mothership's art. Those given for one side are drawn mirrored
// to the other (y negated) too.

// A point of a shape whose y moves out by some amount as a part opens.
struct OpeningPoint {
  double x, y;
  double opening;  // how far y moves at full opening, in frame units (or 0/1: whether it moves)
};

// A lane of the arrival gate: x from the lane's depth astern, y in shares of its radius.
inline constexpr std::array<Vec2, 7> GATE_LANE{
    {{-26, -0.55}, {0, -1}, {30, -0.55}, {39, 0}, {30, 0.55}, {0, 1}, {-26, 0.55}}};
// Where each lane's braces meet the hull.
inline constexpr Vec2 GATE_BRACE_FOOT{-172, 55};

// The barrier shell and the hull's inner line, as scales of the outline.
inline constexpr Vec2 BARRIER_SCALE{1.07, 1.08};
inline constexpr Vec2 HULL_INSET_SCALE{0.965, 0.955};

// An armour panel of one side.
inline constexpr std::array<Vec2, 9> SIDE_PANEL{
    {{130, 30}, {83, 39}, {37, 80}, {-28, 96}, {-43, 126}, {-109, 111}, {-119, 69}, {-59, 44}, {-18, 38}}};
// Trusses from the outline to the panel, one side.
inline constexpr std::array<std::array<Vec2, 2>, 6> SIDE_TRUSSES{{{{{159, 26}, {83, 39}}},
                                                                  {{{56, 91}, {37, 80}}},
                                                                  {{{-33, 151}, {-43, 126}}},
                                                                  {{{-119, 132}, {-109, 111}}},
                                                                  {{{-145, 88}, {-119, 69}}},
                                                                  {{{-169, 29}, {-59, 44}}}}};
// A row of ribs along the rear of the panel: the first rib's x and the pitch, then one rib's shape.
inline constexpr double RIB_FIRST_X = -106;
inline constexpr double RIB_PITCH = 12;
inline constexpr int RIB_COUNT = 6;
inline constexpr std::array<Vec2, 3> RIB{{{0, 111}, {5, 94}, {12, 113}}};
// A jaw of the bow, opening as the beam charges.
inline constexpr std::array<OpeningPoint, 3> JAW{{{67, 18, 0}, {141, 17, 8}, {170, 9, 6}}};
// A turret's housing.
inline constexpr std::array<Vec2, 5> TURRET_HOUSING{
    {{-47, 112}, {-36, 122}, {-19, 116}, {-15, 103}, {-33, 99}}};

// Armour plates from the first tier.
inline constexpr std::array<Vec2, 8> TIER_PLATE{
    {{25, 83}, {-9, 102}, {-37, 137}, {-102, 122}, {-117, 91}, {-91, 104}, {-46, 116}, {-22, 94}}};
// Braces from the second tier: short ones at these x along the bow, then a long one astern.
inline constexpr std::array<double, 3> BOW_BRACE_X{64, 91, 118};
inline constexpr std::array<Vec2, 3> BOW_BRACE{{{0, 34}, {13, 40}, {29, 32}}};
inline constexpr std::array<Vec2, 4> STERN_BRACE{{{-139, 67}, {-116, 80}, {-91, 69}, {-66, 81}}};

// Tier chevrons at the stern: the first one's x, the pitch, one chevron.
inline constexpr double CHEVRON_FIRST_X = -150;
inline constexpr double CHEVRON_PITCH = 13;
inline constexpr std::array<Vec2, 3> CHEVRON{{{-5, -7}, {0, 0}, {-5, 7}}};

// Vents, five a side; the points marked 1 move out as they open.
inline constexpr double VENT_FIRST_X = -94;
inline constexpr double VENT_PITCH = 19;
inline constexpr int VENT_COUNT = 5;
inline constexpr std::array<OpeningPoint, 4> VENT{{{0, 43, 0}, {-8, 43, 1}, {3, 48, 1}, {10, 46, 0}}};

// The keel, astern and at the bow.
inline constexpr std::array<Vec2, 3> STERN_KEEL{{{-167, 0}, {-104, 0}, {-65, 0}}};
inline constexpr std::array<Vec2, 3> BOW_KEEL{{{56, 0}, {156, 0}, {177, 0}}};

// The centre of the core's turning polygons and rings.
inline constexpr Vec2 CORE_CENTRE{-6, 0};

// The engines: the rows of their ports, where the ports and their throats
// lie, and how far astern the flames reach at rest.
inline constexpr std::array<double, 5> ENGINE_ROWS{-55, -28, 0, 28, 55};
inline constexpr double ENGINE_PORT_X = -172;
inline constexpr double ENGINE_THROAT_X = -164;
inline constexpr double ENGINE_PORT_HALF_WIDTH = 5;
inline constexpr double FLAME_TIP_X = -221;

// A seeker bay, swelling by up to SEEKER_BAY_SWELL at its middle.
inline constexpr std::array<Vec2, 3> SEEKER_BAY_ART{{{-91, 105}, {-80, 112}, {-68, 105}}};
inline constexpr double SEEKER_BAY_SWELL = 5;

// Cracks, two at each of three places along the hull.
inline constexpr double CRACK_FIRST_X = -100;
inline constexpr double CRACK_PITCH = 48;
inline constexpr std::array<Vec2, 4> CRACK{{{0, 49}, {13, 67}, {5, 78}, {23, 95}}};

}  // namespace lumarch
