#include "battle/arena.hpp"

namespace lumarch {

// No asteroid waves yet.
void Arena::update_asteroids(const ShipList&, double) {}

}  // namespace lumarch
