#include "battle/arena.hpp"

namespace lumarch {

bool Arena::can_collect(const Ship& s, const Crystal& c) const {
  if (!s.alive) return false;
  const int rank = c.special ? s.void_crown : s.power_rank(c.kind);
  return rank < 4;
}

bool Arena::available_crystal(const Ship& s, const Crystal& c) const {
  if (c.life <= 0 || !can_collect(s, c)) return false;
  // The ship that made the kill has first claim while it can still use it.
  if (c.killed_by != -1 && c.killed_by != s.id && time < c.priority_until) {
    for (const auto& other : ships)
      if (other->id == c.killed_by) return !can_collect(*other, c);
  }
  return true;
}

// Salvage does not move or get collected yet.
void Arena::update_crystals(const ShipList&, double) {}

}  // namespace lumarch
