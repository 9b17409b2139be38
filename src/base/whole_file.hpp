// A file written whole or not at all: the bytes go to a fresh temporary file
// beside it, created exclusively and never through a link, which is synced to
// disk and then renamed over the target in one step; the folder is synced
// after the rename, so the new file survives a power cut. On failure nothing
// is left behind. One file for POSIX systems, one for Windows.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumarch {

struct WholeFileOptions {
  // The temporary file: "PREFIX" + a random part + "SUFFIX" beside the target
  // (the prefix defaults to the target's name and ".tmp-")...
  std::string temporary_prefix = {};
  std::string temporary_suffix = {};
  // ...or this fixed name, where whatever is in its place is removed first.
  std::filesystem::path temporary = {};
  // Readable by the owner alone, whatever the umask (POSIX).
  bool owner_only = false;
  // Called once the temporary file holds the bytes on disk, before the rename.
  std::function<void()> temporary_written = {};
};

struct WholeFileFailure {
  bool written = false;  // whether the temporary file was written (so the rename failed)
  int error = 0;         // the system's error code (errno, or GetLastError on Windows)
  std::string reason;    // the system's words for it
};

// Nothing when `path` now holds `bytes`, else what went wrong.
std::optional<WholeFileFailure> write_file_whole(const std::filesystem::path& path, const std::string& bytes,
                                                 const WholeFileOptions& options = {});

namespace whole_file_detail {
// The temporary file's path for one attempt (a new random part each time).
std::filesystem::path temporary_path(const std::filesystem::path& target, const WholeFileOptions& options);
}  // namespace whole_file_detail

}  // namespace lumarch
