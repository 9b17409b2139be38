// The operating system's side of the preferences file: where the per-user
// configuration folder is, reading the file without blocking on something that
// is no file. One file for POSIX systems, one for Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumarch::settings_platform {

// Preferences are a few hundred bytes; a file far beyond that is not ours, and
// reading it whole would hold up the start for seconds.
inline constexpr std::uintmax_t MAX_PREFERENCES_BYTES = 1 << 20;
inline constexpr const char* TOO_LARGE = "The file is larger than 1 MiB.";

// The folder the per-user "duskline" folder lives in ($XDG_CONFIG_HOME or ~/.config; %APPDATA%).
std::filesystem::path config_base();

enum class ReadResult { Text, Missing, Failed };
// The whole file as text. The kind of file is checked first: opening a named
// pipe or a device could block the start for ever.
ReadResult read_preferences_file(const std::filesystem::path& path, std::string& text, std::string& error);

}  // namespace lumarch::settings_platform
