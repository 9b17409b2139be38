// The smoothed health that readouts draw: losses show fast, repairs slowly.
#include <algorithm>
#include <cmath>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

namespace {

// Losses show fast, repairs slowly; the previous value lets drawing blend.
void smooth_health(Ship& s, double maximum, double dt) {
  const double health = clamp(s.hp / maximum, 0, 1);
  s.previous_health_display = s.health_display;
  const double rate = health < s.health_display ? 9 : 4;
  s.health_display += (health - s.health_display) * (1 - pmath::exp(-dt * rate));
}

}  // namespace

void Arena::update_health_display(Ship& s, double dt) {
  smooth_health(s, max_hull(s.level), dt);
}

void Arena::update_health_display(Mothership& m, double dt) {
  smooth_health(m, m.max_hp, dt);
}

}  // namespace lumarch
