// Edition settings fixed at build time: each executable links exactly one
// edition_*.cpp that defines them.
#pragma once

namespace lumarch {

extern const bool PLAYABLE;
extern const char* const EDITION_NAME;
// Store page of the playable edition; empty means the store button does nothing.
extern const char* const STORE_URL;

}  // namespace lumarch
