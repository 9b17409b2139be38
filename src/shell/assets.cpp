#include "shell/assets.hpp"

namespace fs = std::filesystem;

namespace lumarch {

fs::path asset_folder() {
  const fs::path exe = executable_path();
  if (!exe.empty()) return exe.parent_path() / "assets";
  // Without an executable path the working folder is the best remaining guess.
  std::error_code ec;
  return fs::current_path(ec) / "assets";
}

}  // namespace lumarch
