// The sound event queue: what the mixer hears of the battle, only while someone flies.
#include "battle/arena.hpp"

namespace lumarch {

const char* name(SoundKind kind) {
  switch (kind) {
    case SoundKind::Shot: return "shot";
    case SoundKind::Fan: return "fan";
    case SoundKind::Lance: return "lance";
    case SoundKind::Missile: return "missile";
    case SoundKind::Hit: return "hit";
    case SoundKind::Shield: return "shield";
    case SoundKind::Explosion: return "explosion";
    case SoundKind::BossDown: return "boss_down";
    case SoundKind::Pickup: return "pickup";
    case SoundKind::Ready: return "ready";
    case SoundKind::Boost: return "boost";
    case SoundKind::Victory: return "victory";
    case SoundKind::Boss: return "boss";
    case SoundKind::Beam: return "beam";
  }
  return "unknown";
}

void Arena::note_sound(SoundKind kind, const Ship& ship, const Ship* other) {
  // Sound plays only while someone flies; otherwise nothing is worth queueing.
  if (!player_id) return;
  audio_events.push({kind, ship.id, ship.x, ship.y, other ? other->id : -1});
}

}  // namespace lumarch
