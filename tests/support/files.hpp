// Whole files for tests: read one, write one.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lumarch::testing {

// Everything in the file, as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// `text` as the whole file, its folders made, with `mode`.
inline void write_text(const std::filesystem::path& path, const std::string& text,
                       std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(path, mode);
}

}  // namespace lumarch::testing
