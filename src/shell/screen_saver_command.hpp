// Windows' command line for a screen saver (the same program as a ".scr"
// file): what the Screen Saver Settings and the system's idle start ask of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumarch {

enum class ScreenSaverMode {
  Show,       // "/s": the full-screen battle, as after the user's idle time
  Preview,    // "/p HWND": a battle inside the settings' little monitor
  Configure,  // "/c", "/c:HWND" or nothing at all: the preferences
};

struct ScreenSaverCommand {
  ScreenSaverMode mode = ScreenSaverMode::Configure;
  // Preview: the window to draw in. Configure: the window that owns the
  // preferences (0: the foreground window).
  std::uint64_t window = 0;
  std::string error;  // empty when the command line parsed
};

// `args` includes the program path first. The forms "/s", "-s", "/p 1234",
// "/p:1234", "/c", "/c:1234" and "/c 1234", letters in either case; a window
// handle is a positive decimal number, as Windows writes it.
ScreenSaverCommand parse_screen_saver_command(const std::vector<std::string>& args);

}  // namespace lumarch
