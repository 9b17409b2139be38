// Package constants, the same in the main program and the update helper.
#pragma once

namespace lumarch {

inline constexpr const char* APP_NAME = "Lumarch";
inline constexpr const char* APP_ID = "duskline";
inline constexpr const char* VERSION = "0.9.3-preview";

}  // namespace lumarch
