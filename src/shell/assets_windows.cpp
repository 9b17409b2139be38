/*
 * Asks Windows for the executable's path, doubling the buffer until it fits.
 */
#include <windows.h>

#include <string>

#include "shell/assets.hpp"

namespace fs = std::filesystem;

namespace lumarch {

fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // On truncation n equals the buffer size, so only a smaller n is a whole path.
    if (n < buffer.size()) return fs::path(buffer.substr(0, n));
    buffer.resize(buffer.size() * 2);  // truncated: long paths exceed MAX_PATH
  }
}

}  // namespace lumarch
