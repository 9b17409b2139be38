// What the two desktops' halves of the integration share (desktop_xdg.cpp,
// desktop_windows.cpp): reading and writing files whole, desktop entries'
// values, and what an entry or shortcut says about its installation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace lumarch::desktop::detail {

namespace fs = std::filesystem;

inline constexpr const char* COMMENT = "A neon space battle that fills your screens while you are away";

std::optional<std::string> read_file(const fs::path& path);
std::string reason(const std::error_code& ec);
// Writes `text` to `path` whole or not at all: a temporary beside it, then one rename.
void write_whole(const fs::path& path, const std::string& text);
// The value of `key` in the [Desktop Entry] group of a desktop entry's text.
std::optional<std::string> entry_value(const std::string& text, const std::string& key);
std::string escaped_string(const std::string& text);
std::string unescaped_string(const std::string& text);
// The program an entry at `path` starts, or nothing when there is no readable entry.
std::optional<fs::path> entry_program(const fs::path& path);
bool same_program(const fs::path& a, const fs::path& b);
// Whether an entry that starts `other` belongs to another installation still there.
bool belongs_elsewhere(const fs::path& other, const fs::path& mine);
// Removes `path`, saying so (or why not) in `lines`.
void removal(const fs::path& path, const std::string& what, std::vector<std::string>& lines);
// The status line's sentence when the other edition's start at log-in was removed.
std::string other_edition_stopped(bool playable);
// An absolute folder named by the environment variable `name`, else empty.
fs::path environment_folder(const char* name);

}  // namespace lumarch::desktop::detail
