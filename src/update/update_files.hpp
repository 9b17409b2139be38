// Small pieces shared by the main program's update preparation and the helper:
// reading control files, the one-line JSON form of the plan and result files,
// and random identifiers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "update/update_core.hpp"

namespace lumarch::update {

// Control files (plans, results, the pending record, health acknowledgements,
// BUILD-INFO.json) are small; anything larger is not one of ours.
inline constexpr std::uintmax_t MAX_CONTROL_FILE = 65536;

// The whole of a control file: it must be a regular file (links are followed)
// of at most `max_bytes`, and it is opened without blocking, so a named pipe or
// a device put in its place fails at once instead of hanging the reader.
// std::system_error when it cannot be read, std::runtime_error when it is of
// the wrong kind or too large.
std::string read_text(const std::filesystem::path& path, std::uintmax_t max_bytes = MAX_CONTROL_FILE);

// JSON text whose out-of-range numbers fail only their own member (see tame_json_numbers).
json parse_json(const std::string& text);

// One line: members separated by ", ", names followed by ": ", everything outside ASCII escaped.
std::string one_line_json(const json& value);

// Whether `path` itself is a link of any kind, not followed. On Windows that is
// every reparse point, junctions and mount points included, which the
// toolchain's own library does not call links.
bool is_link(const std::filesystem::path& path);

// The 32 lower-case hexadecimal digits of a random (version 4) UUID, without hyphens.
std::string random_ident();

}  // namespace lumarch::update
