#include <cairo.h>

#include "battle/arena.hpp"

namespace lumarch {

// Not drawn yet: explosion effects, salvage crystals and asteroids.
void Arena::effects(cairo_t*, double) const {}
void Arena::draw_crystal(cairo_t*, const Crystal&, double, double) const {}
void Arena::draw_asteroids(cairo_t*, double, double) const {}

}  // namespace lumarch
