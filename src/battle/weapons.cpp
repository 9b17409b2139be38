#include "battle/arena.hpp"

namespace lumarch {

// The fighters' guns, fans, lances, missiles and rifts are not fitted yet:
// the step calls these at their places and nothing fires.
void Arena::fire_rift(Ship&, Ship&) {}
void Arena::shoot(Ship&, double) {}
void Arena::fire_fan(Ship&, double) {}
void Arena::fire_lances(Ship&, double) {}
void Arena::launch_missiles(Ship&, const ShipList&) {}
void Arena::chain_rift(Bolt&, Ship&, const ShipList&, Ship*) {}

}  // namespace lumarch
