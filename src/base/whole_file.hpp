// A file written whole or not at all: the bytes go to a temporary file beside
// it, which one rename puts in its place; on failure nothing is left behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumarch {

struct WholeFileFailure {
  bool written = false;  // whether the temporary file was written (so the rename failed)
  std::string reason;
};

// Nothing when `path` now holds `bytes`, else what went wrong.
std::optional<WholeFileFailure> write_file_whole(const std::filesystem::path& path, const std::string& bytes);

}  // namespace lumarch
