// Small pieces shared by the main program's update preparation and the helper:
// reading control files, the one-line JSON form of the plan and result files,
// new files and folders made exclusively, and random identifiers. The file
// calls have one half for POSIX systems and one for Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "update/update_core.hpp"

namespace lumarch::update {

// Control files (plans, results, the pending record, health acknowledgements,
// BUILD-INFO.json) are small; anything larger is not one of ours.
inline constexpr std::uintmax_t MAX_CONTROL_FILE = 65536;

// The whole of a control file: it must be a regular file (links are followed)
// of at most `max_bytes`, and it is opened without blocking, so a named pipe or
// a device put in its place fails at once instead of hanging the reader.
// std::system_error when it cannot be read, std::runtime_error when it is of
// the wrong kind or too large.
std::string read_text(const std::filesystem::path& path, std::uintmax_t max_bytes = MAX_CONTROL_FILE);

// JSON text whose out-of-range numbers fail only their own member (see tame_json_numbers).
json parse_json(const std::string& text);

// One line: members separated by ", ", names followed by ": ", everything outside ASCII escaped.
std::string one_line_json(const json& value);

// Whether `path` itself is a link of any kind, not followed. On Windows that is
// every reparse point, junctions and mount points included, which the
// toolchain's own library does not call links.
bool is_link(const std::filesystem::path& path);

// A new file, created exclusively (an existing file or a link in its place
// fails), readable and writable by the owner only. std::system_error on failure.
class NewFile {
 public:
  explicit NewFile(const std::filesystem::path& path);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  void write(const char* data, std::size_t size);
  // Executable by everyone (a program) or readable by everyone, written by the
  // owner; Windows has no such bits.
  void set_executable(bool executable);
  // Flushed to the disk and closed; the file is whole once this returns.
  void commit();

 private:
  std::filesystem::path path_;
  std::intptr_t handle_;  // a descriptor, or a Windows handle
  bool open_ = false;
};

// Creates `folder`, owner-only; one that is already there (or a link in its place) fails.
void make_fresh_folder(const std::filesystem::path& folder);

// The 32 lower-case hexadecimal digits of a random (version 4) UUID, without hyphens.
std::string random_ident();

}  // namespace lumarch::update
