#include <windows.h>

#include <cstdio>
#include <string>

#include "base/utf8_text.hpp"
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

// A console shows UTF-16 characters whatever its code page (437, 850, 1252…),
// which would make mojibake of UTF-8 bytes: text for a console goes to it as
// UTF-16. Redirected, the bytes stay UTF-8 (and lines end as the C runtime ends them).
void print_text(std::FILE* stream, const std::string& utf8) {
  const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool console = handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
  if (!console) {
    std::fputs(utf8.c_str(), stream);
    return;
  }
  std::fflush(stream);
  const std::wstring text = wide_from_utf8(utf8);
  DWORD written = 0;
  WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string folder_write_problem(const std::filesystem::path&) {
  return {};
}

}  // namespace lumarch
