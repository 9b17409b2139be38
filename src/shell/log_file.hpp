// Opening the log file for appending, one file per operating system.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>

namespace lumarch {

// The log file at `path` open for appending, and its size so far; null when it
// cannot be used. On Linux only a regular file of the user's own is: the folder
// may be one that other accounts can write (a shared preferences folder), so a
// link planted there is not followed and a pipe does not block the start.
std::FILE* open_log_file(const std::filesystem::path& path, std::size_t& size);

}  // namespace lumarch
