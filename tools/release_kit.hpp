// Making releases for tests and packaging: Ed25519 keys, signed envelopes and
// ZIP archives, including deliberately hostile ones for the safety tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumarch::release_kit {

using json = nlohmann::ordered_json;

// A fresh Ed25519 private key in PEM form.
std::string generate_key_pem();
// The 64-hex-character public half of a PEM private key.
std::string public_key_hex(const std::string& private_pem);
std::string read_file(const std::filesystem::path& path);

// URL-safe Base64 without padding.
std::string base64url(const std::string& bytes);
// {"payload", "signature"} over exactly these payload bytes.
json sign_payload(const std::string& private_pem, const std::string& payload);

struct ManifestFields {
  std::string version;
  std::string edition = "watch";
  std::string platform = "linux-x86_64";
  std::int64_t expires = 0;  // Unix seconds
};
// The manifest describing `archive` (size, SHA-256 and file name taken from it).
json manifest_for(const std::filesystem::path& archive, const ManifestFields& fields);

struct Entry {
  std::string name;              // stored exactly as given
  std::string data;              // file contents, or a link's target
  std::uint32_t mode = 0100644;  // Unix mode kept in the external attributes
  bool directory = false;        // added as a directory entry (name should end with "/")
  bool encrypted = false;
  std::optional<std::uint32_t> declared_size;  // rewrite the central directory's uncompressed size
};
inline Entry file_entry(std::string name, std::string data, std::uint32_t mode = 0100644) {
  Entry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.mode = mode;
  return e;
}
inline Entry dir_entry(std::string name) {
  Entry e = file_entry(std::move(name), "", 040755);
  e.directory = true;
  return e;
}
inline Entry link_entry(std::string name, std::string target) {
  return file_entry(std::move(name), std::move(target), 0120777);
}
void write_zip(const std::filesystem::path& path, const std::vector<Entry>& entries);

// An archive written byte by byte, for the cases libzip will not write: names
// with NUL bytes, Unicode-path extra fields that disagree with the stored name,
// ZIP64 sizes. Every member is stored uncompressed.
struct RawEntry {
  std::string name;  // stored bytes exactly
  std::string data;
  std::uint16_t flags = 0;                  // general-purpose flags; bit 11 marks a UTF-8 name
  std::optional<std::string> unicode_path;  // an Info-ZIP Unicode path (0x7075) naming it otherwise
  std::optional<std::uint64_t> zip64_size;  // declare this uncompressed size in a ZIP64 field
  std::uint32_t mode = 0100644;
};
void write_raw_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries);

// A minimal installation tree's files: BUILD-INFO.json and the executable.
std::vector<Entry> build_entries(const std::string& version, const std::string& edition = "watch",
                                 const std::string& platform = "linux",
                                 const std::string& machine = "x86_64");

}  // namespace lumarch::release_kit
