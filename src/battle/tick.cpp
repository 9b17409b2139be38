#include "battle/arena.hpp"

namespace lumarch {

// One fixed step. The phases run in a fixed order; each is a named block so
// that the whole pipeline reads top to bottom in one place.
void Arena::step(double dt) {
  // 1. The clock: a running sum of steps.
  time += dt;

  // 2. Sides as they stand at the start of the step.
  refresh_factions();

  // 16. Round decision.
  decide_round();
}

}  // namespace lumarch
