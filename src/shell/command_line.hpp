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
  // A battle in a window that another program owns (a display mode of
  // xscreensaver): the window given, or with `root` the one xscreensaver
  // names in XSCREENSAVER_WINDOW, else the screen's root window.
  std::optional<std::uint64_t> window_id;
  bool root = false;
  bool join_xscreensaver = false;
};

struct ParsedCommandLine {
  Options options;
  std::string error;  // empty when the command line parsed
  std::string usage;  // one usage line
  std::string help;   // the whole help text
};

inline constexpr const char* PROGRAM_DESCRIPTION = "Lumarch — a Vuvazadizov Ozuza Zo Screensaver";

// An X window id as xscreensaver and the conventions write it: "0x60000c" or
// decimal; nothing for anything else (0, or more than 32 bits).
std::optional<std::uint64_t> parse_window_id(const std::string& text);

// `args` includes the program path first.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace lumarch
