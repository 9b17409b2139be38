// Small pieces shared by the main program's update preparation and the helper:
// the one-line JSON form of the plan and result files, and random identifiers.
#pragma once

#include <string>

#include "update/update_core.hpp"

namespace lumarch::update {

// One line: members separated by ", ", names followed by ": ", everything outside ASCII escaped.
std::string one_line_json(const json& value);

// The 32 lower-case hexadecimal digits of a random (version 4) UUID, without hyphens.
std::string random_ident();

}  // namespace lumarch::update
