// Small pieces shared by the main program's update preparation and the helper:
// reading control files, the one-line JSON form of the plan and result files,
// and random identifiers.
#pragma once

#include <string>

#include "update/update_core.hpp"

namespace lumarch::update {

// The whole file; std::system_error when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// JSON text whose out-of-range numbers fail only their own member (see tame_json_numbers).
json parse_json(const std::string& text);

// One line: members separated by ", ", names followed by ": ", everything outside ASCII escaped.
std::string one_line_json(const json& value);

// The 32 lower-case hexadecimal digits of a random (version 4) UUID, without hyphens.
std::string random_ident();

}  // namespace lumarch::update
