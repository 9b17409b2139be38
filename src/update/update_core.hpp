// The trust core of updates: signed release verification, archive member
// rules, safe extraction and the staged-tree check. Shared by the main program
// and the update helper; depends on OpenSSL, libzip, utf8proc and JSON only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/zip_directory.hpp"

typedef struct zip zip_t;

namespace lumarch::update {

using json = nlohmann::ordered_json;

// The update system's one failure type: a finished sentence for the user.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An archive that libzip cannot read, or whose bytes fail their CRC.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint64_t MAX_ARCHIVE = 2147483648ull;   // 2 GiB
inline constexpr std::uint64_t MAX_EXPANDED = 4294967296ull;  // 4 GiB
inline constexpr std::size_t MAX_MEMBERS = 20000;
inline constexpr std::size_t CHUNK = 1048576;  // 1 MiB
inline constexpr std::size_t MAX_ENVELOPE_FIELD = 16384;

namespace messages {
inline constexpr const char* UNVERIFIED = "This update could not be verified. Your current app is unchanged.";
inline constexpr const char* UNSUPPORTED_VERSION = "This update has an unsupported version.";
inline constexpr const char* NOT_NEWER = "You already have this version or a newer one.";
inline constexpr const char* DAMAGED = "The download is incomplete or damaged. Please try again.";
inline constexpr const char* TOO_MANY_FILES = "The update contains too many files.";
inline constexpr const char* UNSAFE_ORIGINAL_PATH = "The update contains an unsafe original file path.";
inline constexpr const char* UNSAFE_PATH = "The update contains an unsafe file path.";
inline constexpr const char* UNSUPPORTED_NAME = "The update contains an unsupported file name.";
inline constexpr const char* BUILD_MISMATCH = "The update does not match this installation.";
inline constexpr const char* INVALID_STAGE = "Invalid staging folder.";
inline constexpr const char* LINKED_FILES = "Linked files are not allowed in an update.";
inline constexpr const char* STAGED_MISSING = "A staged file is missing.";
inline constexpr const char* STAGED_CHANGED = "A staged file changed. Download the update again.";
inline constexpr const char* UNEXPECTED_FILES = "Unexpected files in the staged update.";
inline constexpr const char* VERSION_CHANGED = "Update version changed.";
inline constexpr const char* INVALID_EXECUTABLE = "Invalid update executable.";
}  // namespace messages

using VersionKey = std::array<int, 4>;

// Order key of a version text: (major, minor, patch, 0 for "-preview" else 1).
VersionKey version_tuple(const std::string& text);
inline VersionKey version_tuple(const char* text) {
  return version_tuple(std::string(text));
}
VersionKey version_tuple(const json& value);

// URL-safe Base64 (standard "+" and "/" accepted too), padding optional.
// Returns nothing for text that is not valid Base64.
std::optional<std::string> decode_base64(const std::string& text);

// Checks the signed envelope and returns its manifest. `public_key_hex` is the
// pinned key (the build's own unless a caller passes another).
json verify_release(const json& envelope, const std::string& edition, const std::string& platform,
                    const std::optional<std::string>& current_version = std::nullopt,
                    std::optional<std::int64_t> now = std::nullopt);
json verify_release_with_key(const json& envelope, const std::string& edition, const std::string& platform,
                             const std::optional<std::string>& current_version,
                             std::optional<std::int64_t> now, const std::string& public_key_hex);

std::string hash_file(const std::filesystem::path& path);
void verify_archive(const std::filesystem::path& archive, const json& manifest);

struct Member {
  std::uint64_t index = 0;
  std::string name;  // the stored name, decoded (UTF-8 when flagged, else code page 437)
  std::vector<std::string> segments;
  bool directory = false;
  std::uint64_t size = 0;  // uncompressed, as declared
  std::uint32_t mode = 0;  // Unix mode from the external attributes
};

// An archive opened read-only: libzip for the data, and the central directory
// as stored, read by ourselves, for the names and sizes the rules judge.
class Archive {
 public:
  explicit Archive(const std::filesystem::path& path);  // never through a final link
  explicit Archive(int fd);                             // reads through its own duplicate of fd
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  zip_t* get() const { return zip_; }
  // Members the end record declares; the entries are read only when within the limit.
  std::uint64_t count() const { return count_; }
  const std::vector<StoredEntry>& entries() const { return entries_; }
  // Streams a member's decompressed bytes in 1 MiB chunks. A member yielding
  // more or fewer bytes than it declares fails as a damaged download; the CRC
  // is checked at the end.
  void read_member(std::uint64_t index, const std::function<void(const char*, std::size_t)>& sink) const;

 private:
  void open(int fd);
  void close();

  int fd_ = -1;
  zip_t* zip_ = nullptr;
  std::uint64_t count_ = 0;
  std::vector<StoredEntry> entries_;
};

// Walks the members in central-directory order, checking each against the
// member rules as it is reached; throws UpdateError at the first bad one.
void archive_members(const Archive& archive, const std::function<void(const Member&)>& visit);

// For tests: a call at the moments an attacker would pick to swap files (after
// the archive's hash was checked, after each staged file was hashed).
enum class CheckPoint { ArchiveHashed, StagedFileHashed };
using CheckHook = std::function<void(CheckPoint, const std::filesystem::path&)>;
void set_check_hook(CheckHook hook);

// Name of the program's executable for an edition and a build platform ("win32" or "linux").
std::string executable_name(const std::string& edition, const std::string& build_platform);

std::string validate_build(const std::filesystem::path& stage, const json& manifest);
std::string extract_verified(const std::filesystem::path& archive, const std::filesystem::path& stage,
                             const json& manifest);
json validate_staged_plan(const json& plan);

}  // namespace lumarch::update
