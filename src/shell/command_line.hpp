// The main program's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumarch {

// Texts as given; paths (health file, settings, render) are the file system's
// own bytes on Linux, whatever they are, and UTF-8 on Windows.
struct Options {
  bool help = false;
  bool version = false;
  std::optional<std::string> update_health_file;
  std::optional<std::string> update_health_token;
  bool watch = false;
  bool windowed = false;
  bool resident = false;
  std::optional<std::string> settings;
  std::optional<std::string> render;
  long long width = 1920;
  long long height = 1080;
  double time = 14;
  std::int64_t seed = 417;
  std::optional<double> smoke_seconds;
  bool uninstall = false;
  bool purge = false;
};

struct ParsedCommandLine {
  Options options;
  std::string error;  // empty when the command line parsed
  std::string usage;  // one usage line
  std::string help;   // the whole help text
};

inline constexpr const char* PROGRAM_DESCRIPTION = "Lumarch — a Vuvazadizov Ozuza Zo Screensaver";

// `args` includes the program path first.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace lumarch
