/*
 * Resolves the process's own /proc link, giving an empty path on error.
 */
#include "shell/assets.hpp"

namespace fs = std::filesystem;

namespace lumarch {

fs::path executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

}  // namespace lumarch
