#include <windows.h>

#include <cstdio>

#include "shell/main_platform.hpp"

namespace lumarch {

// Windows has no stop signals: a log-off ends the program through its windows.
void catch_stop_signals() {}
void answer_stop_signals(QObject*, std::function<void()>) {}

// A window program has no console of its own: what it prints (help, version,
// errors) goes to the console of the command prompt that started it, unless
// its output was redirected to a file or a pipe, which it then keeps.
void reach_parent_console() {
  const auto unconnected = [](DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
  };
  const bool out = unconnected(STD_OUTPUT_HANDLE), err = unconnected(STD_ERROR_HANDLE);
  if (!(out || err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (out) std::freopen("CONOUT$", "w", stdout);
  if (err) std::freopen("CONOUT$", "w", stderr);
}

std::string folder_write_problem(const std::filesystem::path&) {
  return {};
}

}  // namespace lumarch
