#include "battle/arena.hpp"

namespace lumarch {

ShipPtr Arena::player_ship() const {
  if (!player_id) return nullptr;
  for (const auto& s : ships)
    if (s->alive && s->id == *player_id) return s;
  return nullptr;
}

void Arena::note_sound(const char* kind, const Ship& ship, const Ship* other) {
  // Sound plays only while someone flies; otherwise nothing is worth queueing.
  if (!player_id) return;
  audio_events.push({kind, ship.id, ship.x, ship.y, other ? other->id : -1});
}

}  // namespace lumarch
