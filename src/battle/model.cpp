/*
 * Builds the constant hull tables, sets up new entity records and supplies the small math used on
 * angles and smoothed values. Hull outlines are derived from half profiles during static
 * initialization, so the tables are ready-made data afterwards. Constructors fill the fields that
 * depend on their arguments and leave the others to the defaults in the header.
 */
#include "battle/model.hpp"

#include <cmath>

#include "base/portable_math.hpp"

namespace lumarch {

// Matches with == and looks for no nearest shade, so callers must handle -1.
int color_index(const Color& c) {
  for (std::size_t i = 0; i < COLORS.size(); ++i)
    if (COLORS[i] == c) return static_cast<int>(i);
  return -1;
}

// Needs at least two points, since size() - 2 is unsigned and would wrap. A profile of n points
// gives 2n - 2: Dart's 6 become 10.
std::vector<Vec2> mirror_outline(const std::vector<Vec2>& profile) {
  std::vector<Vec2> outline(profile);
  // Interior points only: the nose and the tail lie on the axis.
  for (std::size_t i = profile.size() - 2; i >= 1; --i) outline.push_back({profile[i].x, -profile[i].y});
  return outline;
}

namespace {

ShipDesign make_design(const char* name, std::vector<Vec2> profile, Vec2 engine, Vec2 mount, Vec2 canopy) {
  ShipDesign d{name, std::move(profile), engine, mount, canopy, {}};
  // Reads d.profile because the parameter has already been moved from.
  d.outline = mirror_outline(d.profile);
  return d;
}

}  // namespace

// Ship::style indexes this array, so reordering the entries changes the hull of existing style
// numbers.
const std::array<ShipDesign, 6> SHIP_DESIGNS{
    make_design("Dart", {{38, 0}, {10, 7}, {-14, 26}, {-9, 10}, {-24, 8}, {-20, 0}}, {-24, 8}, {-8, 19},
                {14, 4}),
    make_design("Manta", {{26, 0}, {6, 10}, {-10, 35}, {-26, 31}, {-16, 12}, {-22, 9}, {-16, 0}}, {-22, 9},
                {-12, 27}, {11, 5}),
    make_design("Wraith", {{36, 0}, {15, 5}, {30, 18}, {16, 23}, {-20, 19}, {-26, 9}, {-18, 0}}, {-26, 9},
                {9, 20}, {16, 3.5}),
    make_design("Corsair", {{31, 0}, {5, 8}, {21, 29}, {5, 32}, {-18, 17}, {-24, 9}, {-16, 0}}, {-24, 9},
                {12, 27}, {12, 4}),
    make_design("Bastion", {{28, 0}, {20, 13}, {5, 24}, {-18, 24}, {-29, 13}, {-29, 8}, {-20, 0}}, {-29, 8},
                {-4, 22}, {10, 6}),
    make_design("Needle", {{44, 0}, {7, 7}, {-4, 17}, {-28, 17}, {-33, 9}, {-17, 6}, {-23, 0}}, {-23, 0},
                {-12, 16}, {19, 3}),
};

const std::vector<Vec2> MOTHERSHIP_PROFILE{{204, 0},   {159, 26},  {181, 49},  {98, 47},
                                           {56, 91},   {7, 108},   {-33, 151}, {-119, 132},
                                           {-145, 88}, {-188, 68}, {-169, 29}, {-187, 0}};
// Must stay below MOTHERSHIP_PROFILE: both are initialized in order of definition, and this one
// reads the other.
const std::vector<Vec2> MOTHERSHIP_OUTLINE = mirror_outline(MOTHERSHIP_PROFILE);

// ---------------------------------------------------------------- records

Ship::Ship(int id_, double x_, double y_, double angle_, Color color_, int style_, double speed_)
    : id(id_), color(color_), style(style_), x(x_), y(y_), angle(angle_), speed(speed_) {
  // The previous pose starts equal to the current one, so a blend before the first step doesn't
  // sweep in from the origin.
  px = x;
  py = y;
  pa = angle;
  command = angle;
  vx = pmath::cos(angle) * speed;
  vy = pmath::sin(angle) * speed;
}

int Ship::power_rank(int i) const {
  // Shares the switch below, which only picks a field and writes nothing; the result is returned
  // as a copy.
  return const_cast<Ship*>(this)->power_rank(i);
}

int& Ship::power_rank(int i) {
  switch (i) {
    case 0: return overdrive;
    case 1: return aegis;
    case 2: return swarm;
    // Any index outside 0-2 lands on spread, not just 3.
    default: return spread;
  }
}

Bolt::Bolt(double x_, double y_, double vx_, double vy_, int owner_, Color color_)
    : x(x_), y(y_), vx(vx_), vy(vy_), owner(owner_), color(color_), px(x_), py(y_) {}

Crystal::Crystal(double x_, double y_, double vx_, double vy_, Color color_, bool special_)
    : x(x_), y(y_), vx(vx_), vy(vy_), color(color_), px(x_), py(y_), special(special_) {
  // Special crystals get 4, one past the faction colours; an unknown colour falls back to kind 0.
  kind = special ? 4 : color_index(color);
  if (kind < 0) kind = 0;
}

Asteroid::Asteroid(double x_, double y_, double vx_, double vy_, double radius_, double spin_, double phase_,
                   std::array<double, 9> shape_)
    : x(x_),
      y(y_),
      vx(vx_),
      vy(vy_),
      radius(radius_),
      spin(spin_),
      phase(phase_),
      shape(shape_),
      px(x_),
      py(y_) {}

// ---------------------------------------------------------------- math helpers

double clamp(double x, double low, double high) {
  return std::min(std::max(low, x), high);
}

double ease(double x) {
  x = clamp(x, 0.0, 1.0);
  // The slope is zero at both ends: 0.25 maps to 0.0625 * 2.5 = 0.15625.
  return x * x * (3.0 - 2.0 * x);
}

double angle_delta(double a, double b) {
  const double v = a - b + std::numbers::pi;
  // fmod keeps the sign of v, hence the correction for negatives. For a = 3, b = -3, v is about
  // 9.142, m about 2.858 and the result about -0.283, the short way round.
  double m = std::fmod(v, TAU);
  if (m < 0) m += TAU;
  // fmod of a value just below a multiple of TAU can round up to TAU itself.
  if (m >= TAU) m -= TAU;
  return m - std::numbers::pi;
}

double lerp(double a, double b, double t) {
  return a + (b - a) * t;
}

Vec2 unit(double x, double y) {
  const double len = pmath::hypot(x, y);
  // The cutoff avoids dividing by a zero or tiny length.
  if (len > 0.00001) return {x / len, y / len};
  return {1, 0};
}

double approach(double value, double target, double rate, double dt) {
  // The exponential makes two half steps equal one full step, apart from rounding. At rate 1.5 and
  // dt 1/120 it covers about 1.24% of the gap.
  return value + (target - value) * (1.0 - pmath::exp(-rate * dt));
}

}  // namespace lumarch
