#include <windows.h>

#include "shell/host_window.hpp"

namespace lumarch {

std::optional<QSize> host_window_size(std::uint64_t window) {
  const HWND handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
  RECT client{};
  if (window == 0 || !IsWindow(handle) || !GetClientRect(handle, &client)) return std::nullopt;
  return QSize(client.right - client.left, client.bottom - client.top);
}

}  // namespace lumarch

namespace lumarch {

std::uint64_t foreground_window() {
  return reinterpret_cast<std::uintptr_t>(GetForegroundWindow());
}

// Windows has no root window to draw a battle on: its screen saver gets its own window.
std::uint64_t root_window() {
  return 0;
}

void prepare_for_host_windows() {}

}  // namespace lumarch
