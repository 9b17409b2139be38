// Package constants, the same in the main program and the update helper.
#pragma once

namespace lumarch {

inline constexpr const char* APP_NAME = "Lumarch";
inline constexpr const char* APP_ID = "duskline";
// A build setting (LUMARCH_VERSION), so tests can build a newer package from the same sources.
extern const char* const VERSION;

}  // namespace lumarch
