// The central directory of a ZIP archive as stored: every member's name bytes
// with their length, flags and sizes. libzip hands out names after its own
// repairs (a NUL turned into a blank, a Unicode-path extra field put in place of
// the stored name), so the member rules read them here instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumarch::update {

struct StoredEntry {
  std::string name;  // the stored bytes, NULs included
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // uncompressed, as declared
  std::uint64_t local_offset = 0;
  std::uint32_t external_attributes = 0;

  bool encrypted() const { return flags & 1u; }
  bool utf8() const { return flags & (1u << 11); }
};

// The number of members the end record declares; throws ArchiveError when it cannot be found.
std::uint64_t central_directory_count(int fd);

// Every central-directory record in order; throws ArchiveError on a truncated or
// malformed directory. Reads through `fd` at absolute offsets (its position is untouched).
std::vector<StoredEntry> read_central_directory(int fd);

// The stored name as text: UTF-8 when the member's flag says so (nothing when the
// bytes are not valid UTF-8), code page 437 otherwise.
std::optional<std::string> decode_stored_name(const StoredEntry& entry);

}  // namespace lumarch::update
