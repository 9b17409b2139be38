#include <cairo.h>

#include "battle/arena.hpp"

namespace lumarch {

// Not drawn yet: the mothership.
void Arena::draw_mothership(cairo_t*, double, double) const {}

}  // namespace lumarch
