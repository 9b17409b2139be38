// A window that another program owns and lends us to draw a battle in: the
// screen-saver settings' preview monitor on Windows, a display mode's window
// of xscreensaver on X11. One file for X11, one for Windows.
#pragma once

#include <QSize>
#include <QWindow>
#include <cstdint>
#include <optional>

namespace lumarch {

// The size of `window`'s drawing area in device pixels, or nothing once the
// window is gone (or never was, or the platform has no such windows).
std::optional<QSize> host_window_size(std::uint64_t window);

}  // namespace lumarch

namespace lumarch {

// The screen's root window (X11), which a display mode draws on when the
// screen saver names no window of its own; 0 where there is none.
std::uint64_t root_window();

// Makes the toolkit that the next application starts with one that can draw
// into another program's windows: X11 on Linux (xscreensaver's windows are X
// windows, under Wayland too). Call before the application is made.
void prepare_for_host_windows();

// The window the user works in now (Windows' foreground window), to own a
// window of ours that it opened; 0 where there is none or no such notion.
std::uint64_t foreground_window();

}  // namespace lumarch
