// Text as UTF-8 everywhere inside the programs. Paths, environment variables
// and the command line reach us in the system's own form: bytes on Linux, but
// UTF-16 on Windows, where the narrow calls (getenv, main's argv, a path built
// from a std::string) go through the ANSI code page and lose every letter
// outside it ("Łukasz" becomes "Lukasz", Cyrillic becomes "??????"). These
// functions convert once, at the edge.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumarch {

// A path from UTF-8 text, and back.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

// An absolute path, network paths included: \\server\share\folder (or with
// forward slashes) is absolute on Windows whatever the C++ library says.
bool absolute_path(const std::filesystem::path& path);
// The top of a network path, \\server\share, with or without a final separator.
bool network_share_root(const std::filesystem::path& path);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Windows' command-line quoting of one argument (the rules CommandLineToArgvW undoes).
std::string quote_windows_argument(const std::string& arg);

// UTF-8 to the UTF-16 that Windows' W calls take (defined in the Windows build only).
std::wstring wide_from_utf8(const std::string& text);

// An environment variable as UTF-8 (GetEnvironmentVariableW on Windows);
// nothing when it is not set.
std::optional<std::string> environment_utf8(const char* name);

// The program's arguments as UTF-8, program name first: on Windows the
// process's UTF-16 command line split as CommandLineToArgvW does; elsewhere argv.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace lumarch
