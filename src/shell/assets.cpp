#include "shell/assets.hpp"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace fs = std::filesystem;

namespace lumarch {

fs::path executable_path() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return fs::path(buffer.substr(0, n));
    buffer.resize(buffer.size() * 2);  // truncated: long paths exceed MAX_PATH
  }
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
#endif
}

fs::path asset_folder() {
  const fs::path exe = executable_path();
  if (!exe.empty()) return exe.parent_path() / "assets";
  // Without an executable path the working folder is the best remaining guess.
  std::error_code ec;
  return fs::current_path(ec) / "assets";
}

}  // namespace lumarch
