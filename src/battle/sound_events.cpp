// The sound event queue: what the mixer hears of the battle, only while someone flies.
#include "battle/arena.hpp"

namespace lumarch {

void Arena::note_sound(const char* kind, const Ship& ship, const Ship* other) {
  // Sound plays only while someone flies; otherwise nothing is worth queueing.
  if (!player_id) return;
  audio_events.push({kind, ship.id, ship.x, ship.y, other ? other->id : -1});
}

}  // namespace lumarch
