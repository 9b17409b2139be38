#include "update/update_core.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include "base/json_numbers.hpp"
#include "base/posix_compat.hpp"
#include "base/utf8_text.hpp"
#include "update/update_files.hpp"
#include "update/update_key.hpp"
#include "update/zip_directory.hpp"

namespace fs = std::filesystem;

namespace lumarch::update {

namespace {

// ---------------------------------------------------------------- small helpers

[[noreturn]] void fail(const char* message) {
  throw UpdateError(message);
}

std::string to_hex(const unsigned char* data, std::size_t n) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(DIGITS[data[i] >> 4]);
    out.push_back(DIGITS[data[i] & 15]);
  }
  return out;
}

std::optional<std::string> from_hex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
// Locale-independent, unlike std::isalnum.
bool ascii_alnum(char c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// 1-4 digits "." 1-4 digits "." 1-4 digits, optionally "-preview", nothing else.
bool is_version_text(const std::string& text) {
  const std::string body = text.ends_with("-preview") ? text.substr(0, text.size() - 8) : text;
  std::size_t groups = 0, digits = 0;
  for (char c : body) {
    if (ascii_digit(c)) {
      if (++digits > 4) return false;
    } else if (c == '.' && digits > 0 && groups < 2) {
      ++groups;
      digits = 0;
    } else {
      return false;
    }
  }
  return groups == 2 && digits > 0;
}

bool is_sha256_hex(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                          [](char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f'); });
}

// One or more of A-Z, a-z, 0-9, ".", "_", "-", then ".zip".
bool is_artifact_name(const std::string& text) {
  if (text.size() < 5 || !text.ends_with(".zip")) return false;
  return std::all_of(text.begin(), text.end() - 4,
                     [](char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// An integer, never a boolean or a real number.
bool is_integer(const json& v) {
  return v.is_number_integer();
}

bool ed25519_verify(const std::string& key, const std::string& signature, const std::string& message) {
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 unavailable");
  }
  void update(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &n);
    return to_hex(digest, n);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Full Unicode case folding of a UTF-8 text.
std::string case_fold(const std::string& text) {
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &folded, UTF8PROC_CASEFOLD);
  if (n < 0) return text;  // not valid UTF-8: compare as it is
  std::string out(reinterpret_cast<char*>(folded), static_cast<std::size_t>(n));
  std::free(folded);
  return out;
}

bool reserved_device_name(const std::string& segment) {
  std::string upper(segment);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string base = upper.substr(0, upper.find('.'));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
         base[3] <= '9';
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Paths travel as UTF-8 text on every platform.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const fs::path& path) {
  const std::u8string u = path.generic_u8string();
  return std::string(u.begin(), u.end());
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---------------------------------------------------------------- versions and Base64

VersionKey version_tuple(const std::string& text) {
  if (!is_version_text(text)) fail(messages::UNSUPPORTED_VERSION);
  const auto parts = split(text.substr(0, text.find('-')), '.');
  return {std::stoi(parts[0]), std::stoi(parts[1]), std::stoi(parts[2]), text.ends_with("-preview") ? 0 : 1};
}

VersionKey version_tuple(const json& value) {
  return version_tuple(value.is_string() ? value.get<std::string>() : value.dump());
}

std::optional<std::string> decode_base64(const std::string& text) {
  // Padding only at the end, at most two; "-" and "_" stand for "+" and "/".
  std::string body = text;
  std::size_t padding = 0;
  while (!body.empty() && body.back() == '=') {
    body.pop_back();
    ++padding;
  }
  if (padding > 2) return std::nullopt;
  for (char& c : body) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (!(ascii_alnum(c) || c == '+' || c == '/'))
      return std::nullopt;
  }
  if (body.size() % 4 == 1) return std::nullopt;
  const std::size_t missing = (4 - body.size() % 4) % 4;
  body.append(missing, '=');
  std::string out(body.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - missing);
  return out;
}

// ---------------------------------------------------------------- release

json verify_release(const json& envelope, const std::string& edition, const std::string& platform,
                    const std::optional<std::string>& current_version, std::optional<std::int64_t> now) {
  return verify_release_with_key(envelope, edition, platform, current_version, now, PUBLIC_KEY_HEX);
}

json verify_release_with_key(const json& envelope, const std::string& edition, const std::string& platform,
                             const std::optional<std::string>& current_version,
                             std::optional<std::int64_t> now, const std::string& public_key_hex) {
  json manifest;
  try {
    // The envelope's shape, its Base64 and the signature over the exact payload bytes.
    if (!envelope.is_object() || envelope.size() != 2 || !envelope.contains("payload") ||
        !envelope.contains("signature"))
      fail(messages::UNVERIFIED);
    std::optional<std::string> fields[2];
    int i = 0;
    for (const char* name : {"payload", "signature"}) {
      const json& v = envelope.at(name);
      if (!v.is_string() || v.get_ref<const std::string&>().size() > MAX_ENVELOPE_FIELD)
        fail(messages::UNVERIFIED);
      fields[i] = decode_base64(v.get<std::string>());
      if (!fields[i++]) fail(messages::UNVERIFIED);
    }
    const std::optional<std::string> key = from_hex(public_key_hex);
    if (!key || !ed25519_verify(*key, *fields[1], *fields[0])) fail(messages::UNVERIFIED);

    // The manifest and who it is for.
    manifest = json::parse(tame_json_numbers(*fields[0]));
    if (!manifest.is_object()) fail(messages::UNVERIFIED);
    const json& schema = manifest.at("schema");
    if (!schema.is_number() || schema.get<double>() != 1) fail(messages::UNVERIFIED);
    if (manifest.at("product") != "lumarch" || manifest.at("channel") != "preview")
      fail(messages::UNVERIFIED);
    if (manifest.at("edition") != edition || manifest.at("platform") != platform) fail(messages::UNVERIFIED);
  } catch (const UpdateError&) {
    throw;
  } catch (const std::exception&) {
    fail(messages::UNVERIFIED);
  }

  // The version, whose messages pass through as they are.
  if (!manifest.contains("version")) fail(messages::UNVERIFIED);
  const VersionKey version = version_tuple(manifest.at("version"));
  if (current_version && !(version > version_tuple(*current_version))) fail(messages::NOT_NEWER);

  // Expiry, size, hash and artifact name.
  try {
    const json& expires = manifest.at("expires");
    const std::int64_t t = now.value_or(unix_now());
    if (!is_integer(expires)) fail(messages::UNVERIFIED);
    const bool expired = expires.is_number_unsigned()
                             ? t >= 0 && expires.get<std::uint64_t>() <= static_cast<std::uint64_t>(t)
                             : expires.get<std::int64_t>() <= t;
    if (expired) fail(messages::UNVERIFIED);
    const json& size = manifest.at("size");
    if (!size.is_number_unsigned() || size.get<std::uint64_t>() < 1 ||
        size.get<std::uint64_t>() > MAX_ARCHIVE)
      fail(messages::UNVERIFIED);
    const json& sha = manifest.at("sha256");
    if (!sha.is_string() || !is_sha256_hex(sha.get<std::string>())) fail(messages::UNVERIFIED);
    const json& artifact = manifest.at("artifact");
    if (!artifact.is_string() || !is_artifact_name(artifact.get<std::string>())) fail(messages::UNVERIFIED);
  } catch (const UpdateError&) {
    throw;
  } catch (const std::exception&) {
    fail(messages::UNVERIFIED);
  }
  return manifest;
}

// ---------------------------------------------------------------- files and archives

namespace {

CheckHook& check_hook() {
  static CheckHook hook;
  return hook;
}

void reached(CheckPoint point, const fs::path& path) {
  if (check_hook()) check_hook()(point, path);
}

// Opens a file for reading without following a final link and without blocking
// on a pipe; -1 with errno set when it cannot.
int open_no_follow(const fs::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// SHA-256 of everything behind `fd`, read from its start in 1 MiB chunks.
std::string hash_descriptor(int fd, const fs::path& path) {
  Sha256 sha;
  std::vector<char> buffer(CHUNK);
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path_to_utf8(path));
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  return sha.hex();
}

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens the archive once and checks it against the manifest through that one
// descriptor, so the bytes verified are the bytes that are later unpacked.
int open_verified_archive(const fs::path& archive, const json& manifest) {
  Descriptor fd(open_no_follow(archive));
  if (fd.get() < 0) {
    if (errno == ELOOP) fail(messages::DAMAGED);  // a link in place of the download
    throw std::system_error(errno, std::generic_category(), "cannot open " + path_to_utf8(archive));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot read " + path_to_utf8(archive));
  if (!S_ISREG(st.st_mode) || !manifest.at("size").is_number_unsigned() ||
      static_cast<std::uint64_t>(st.st_size) != manifest.at("size").get<std::uint64_t>())
    fail(messages::DAMAGED);
  if (hash_descriptor(fd.get(), archive) != manifest.at("sha256").get<std::string>()) fail(messages::DAMAGED);
  reached(CheckPoint::ArchiveHashed, archive);
  const int kept = ::dup(fd.get());
  if (kept < 0)
    throw std::system_error(errno, std::generic_category(), "cannot read " + path_to_utf8(archive));
  ::fcntl(kept, F_SETFD, FD_CLOEXEC);
  return kept;
}

}  // namespace

void set_check_hook(CheckHook hook) {
  check_hook() = std::move(hook);
}

std::string hash_file(const fs::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    throw std::system_error(errno, std::generic_category(), "cannot read " + path_to_utf8(path));
  return hash_descriptor(fd.get(), path);
}

void verify_archive(const fs::path& archive, const json& manifest) {
  ::close(open_verified_archive(archive, manifest));
}

Archive::Archive(const fs::path& path) {
  const int fd = open_no_follow(path);
  if (fd < 0) throw ArchiveError("The update archive cannot be read: " + std::string(std::strerror(errno)));
  open(fd);
}

Archive::Archive(int fd) {
  const int own = ::dup(fd);
  if (own < 0) throw ArchiveError("The update archive cannot be read: " + std::string(std::strerror(errno)));
  open(own);
}

void Archive::open(int fd) {
  fd_ = fd;
  try {
    // The members as stored come from our own reading of the central directory;
    // libzip, which reads the data, must agree with it on every member.
    count_ = central_directory_count(fd_);
    if (count_ <= MAX_MEMBERS) entries_ = read_central_directory(fd_);

    const int for_libzip = ::dup(fd_);
    if (for_libzip < 0) throw ArchiveError("The update archive cannot be read.");
    int error = 0;
    zip_ = zip_fdopen(for_libzip, ZIP_RDONLY, &error);
    if (!zip_) {
      ::close(for_libzip);
      zip_error_t e;
      zip_error_init_with_code(&e, error);
      const std::string reason = zip_error_strerror(&e);
      zip_error_fini(&e);
      throw ArchiveError("The update archive cannot be read: " + reason);
    }
    if (count_ > MAX_MEMBERS) return;  // refused by the member rules before any member
    if (zip_get_num_entries(zip_, 0) != static_cast<zip_int64_t>(entries_.size()))
      throw ArchiveError("The update archive cannot be read: its directory is inconsistent.");
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      const StoredEntry& e = entries_[i];
      if (zip_stat_index(zip_, i, 0, &st) != 0 || st.size != e.size || st.comp_size != e.compressed_size ||
          st.crc != e.crc)
        throw ArchiveError("The update archive cannot be read: its directory is inconsistent.");
    }
  } catch (...) {
    close();
    throw;
  }
}

void Archive::close() {
  if (zip_) zip_discard(zip_);
  zip_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Archive::~Archive() {
  close();
}

void Archive::read_member(std::uint64_t index,
                          const std::function<void(const char*, std::size_t)>& sink) const {
  const std::uint64_t declared = entries_.at(static_cast<std::size_t>(index)).size;
  zip_file_t* file = zip_fopen_index(zip_, index, 0);
  if (!file) throw ArchiveError(std::string("The update archive cannot be read: ") + zip_strerror(zip_));
  std::vector<char> buffer(CHUNK);
  std::uint64_t total = 0;
  try {
    while (true) {
      // Ask for one byte more than is left, so a member that inflates past its
      // declared size is caught without unpacking the rest of it.
      const std::uint64_t want = std::min<std::uint64_t>(CHUNK, declared - total + 1);
      const zip_int64_t n = zip_fread(file, buffer.data(), want);
      if (n < 0) throw ArchiveError(std::string("The update archive is damaged: ") + zip_file_strerror(file));
      if (n == 0) break;
      if (static_cast<std::uint64_t>(n) > declared - total) fail(messages::DAMAGED);
      total += static_cast<std::uint64_t>(n);
      sink(buffer.data(), static_cast<std::size_t>(n));
    }
    if (total != declared) fail(messages::DAMAGED);
  } catch (...) {
    zip_fclose(file);
    throw;
  }
  if (zip_fclose(file) != 0) throw ArchiveError("The update archive is damaged.");
}

void archive_members(const Archive& archive, const std::function<void(const Member&)>& visit) {
  // Before any member: the count and the declared expanded size, summed without overflow.
  if (archive.count() > MAX_MEMBERS) fail(messages::TOO_MANY_FILES);
  const std::vector<StoredEntry>& entries = archive.entries();
  std::uint64_t expanded = 0;
  for (const StoredEntry& e : entries) {
    if (e.size > MAX_EXPANDED - expanded) fail(messages::TOO_MANY_FILES);
    expanded += e.size;
  }

  std::set<std::string> seen;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const StoredEntry& e = entries[index];
    // The name exactly as stored, bytes and length, never libzip's repaired copy.
    if (e.name.find_first_of(std::string("\\\0", 2)) != std::string::npos)
      fail(messages::UNSAFE_ORIGINAL_PATH);
    const std::optional<std::string> decoded = decode_stored_name(e);
    if (!decoded) fail(messages::UNSAFE_PATH);  // flagged as UTF-8 but is not

    std::string name = *decoded;
    const bool directory = !name.empty() && name.back() == '/';
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name.find_first_of(std::string("\\:\0", 3)) != std::string::npos ||
        name.front() == '/')
      fail(messages::UNSAFE_PATH);
    const std::vector<std::string> segments = split(name, '/');
    for (const std::string& s : segments)
      if (s.empty() || s == "." || s == "..") fail(messages::UNSAFE_PATH);
    const std::string folded = case_fold(name);
    if (seen.contains(folded)) fail(messages::UNSAFE_PATH);

    const std::uint32_t mode = e.external_attributes >> 16;
    const std::uint32_t type = mode & 0170000;
    if (type != 0 && type != 0100000 && type != 0040000) fail(messages::UNSAFE_PATH);
    if (e.encrypted()) fail(messages::UNSAFE_PATH);

    for (const std::string& s : segments)
      if (reserved_device_name(s) || s.back() == ' ' || s.back() == '.') fail(messages::UNSUPPORTED_NAME);

    seen.insert(folded);
    visit(Member{index, *decoded, segments, directory, e.size, mode});
  }
}

// ---------------------------------------------------------------- builds and extraction

std::string executable_name(const std::string& edition, const std::string& build_platform) {
  std::string name;
  if (edition == "watch")
    name = "Lumarch-Watch";
  else if (edition == "playable")
    name = "Lumarch-Skyreach";
  else
    fail(messages::BUILD_MISMATCH);
  return build_platform == "win32" ? name + ".exe" : name;
}

std::string validate_build(const fs::path& stage, const json& manifest) {
  try {
    const json info = json::parse(read_text(stage / "BUILD-INFO.json"));
    const std::string platform =
        manifest.at("platform").get<std::string>().starts_with("windows") ? "win32" : "linux";
    std::string machine = info.at("machine").get<std::string>();
    for (char& ch : machine)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (info.at("product") != "Lumarch" || info.at("version") != manifest.at("version") ||
        info.at("edition") != manifest.at("edition") || info.at("platform") != platform ||
        (machine != "amd64" && machine != "x86_64"))
      fail(messages::BUILD_MISMATCH);
    const std::string exe = executable_name(manifest.at("edition").get<std::string>(), platform);
    if (!fs::is_regular_file(fs::symlink_status(stage / exe))) fail(messages::BUILD_MISMATCH);
    return exe;
  } catch (const UpdateError&) {
    throw;
  } catch (const std::exception&) {
    fail(messages::BUILD_MISMATCH);
  }
}

namespace {

// Creates `path` exclusively (never following a link) and streams the member into it.
void write_member(const Archive& archive, const Member& m, const fs::path& path) {
  NewFile file(path);
  archive.read_member(m.index, [&](const char* data, std::size_t n) { file.write(data, n); });
  file.set_executable(m.mode & 0111);
  file.commit();
}

fs::path join(const fs::path& root, const std::vector<std::string>& segments) {
  fs::path p = root;
  for (const std::string& s : segments) p /= utf8_path(s);
  return p;
}

// The stage folder without trailing separators or "." segments, so that the
// stage itself is what every link test looks at. ".." is refused: resolving it
// by text could step past a link that the file system would follow.
fs::path stage_path(const std::string& text) {
  const fs::path raw = utf8_path(text);
  for (const fs::path& part : raw)
    if (part == "..") fail(messages::INVALID_STAGE);
  fs::path clean = raw.lexically_normal();
  while (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  if (clean.empty()) fail(messages::INVALID_STAGE);
  return clean;
}

// Removes everything that a failed extraction put in the fresh stage; the
// stage folder itself stays, empty, for the caller.
void empty_stage(const fs::path& stage) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(stage, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    fs::remove_all(it->path(), ec);
}

}  // namespace

std::string extract_verified(const fs::path& archive_path, const fs::path& stage_dir, const json& manifest) {
  const Descriptor fd(open_verified_archive(archive_path, manifest));
  const fs::path stage = stage_path(utf8_text(stage_dir));
  // A fresh folder or nothing: an existing one (or a link in its place) is never reused.
  make_fresh_folder(stage);

  // Every member passes the rules before anything is written.
  const Archive archive(fd.get());
  std::vector<Member> members;
  archive_members(archive, [&](const Member& m) { members.push_back(m); });

  try {
    for (const Member& m : members) {
      const fs::path target = join(stage, m.segments);
      if (m.directory) {
        fs::create_directories(target);
        continue;
      }
      fs::create_directories(target.parent_path());
      write_member(archive, m, target);
    }
  } catch (...) {
    empty_stage(stage);
    throw;
  }
  return validate_build(stage, manifest);
}

json validate_staged_plan(const json& plan) {
  const json& current = plan.at("current_version");
  const json manifest = verify_release(
      plan.at("release"), plan.at("edition").get<std::string>(), plan.at("platform").get<std::string>(),
      current.is_null() ? std::nullopt : std::optional<std::string>(current.get<std::string>()));
  const fs::path archive_path = utf8_path(plan.at("archive").get<std::string>());
  const Descriptor archive_fd(open_verified_archive(archive_path, manifest));

  const fs::path stage = stage_path(plan.at("stage_dir").get<std::string>());
  const fs::file_status stage_status = fs::symlink_status(stage);
  if (is_link(stage) || !fs::is_directory(stage_status)) fail(messages::INVALID_STAGE);
  const fs::path holder = stage.parent_path();

  const Archive archive(archive_fd.get());
  std::set<std::string> expected;
  archive_members(archive, [&](const Member& m) {
    const fs::path p = join(stage, m.segments);
    // No link on the way, from the file up to the root; the stage's own folder is the caller's.
    for (fs::path q = p;; q = q.parent_path()) {
      if (q != holder && is_link(q)) fail(messages::LINKED_FILES);
      if (q == q.parent_path()) break;
    }
    if (m.directory) return;
    // Kind, size and content all from one descriptor that did not follow a link.
    const Descriptor fd(open_no_follow(p));
    if (fd.get() < 0) {
      if (errno == ELOOP) fail(messages::LINKED_FILES);
      fail(messages::STAGED_MISSING);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != m.size)
      fail(messages::STAGED_MISSING);
    Sha256 sha;
    archive.read_member(m.index, [&](const char* data, std::size_t n) { sha.update(data, n); });
    if (sha.hex() != hash_descriptor(fd.get(), p)) fail(messages::STAGED_CHANGED);
    reached(CheckPoint::StagedFileHashed, p);
    std::string relative;
    for (const std::string& s : m.segments) relative += (relative.empty() ? "" : "/") + s;
    expected.insert(relative);
  });

  // The regular files under the stage, seen without following links, must be
  // exactly the members; anything else that is not a folder (a link, a pipe, a
  // device) has no place in an update at all.
  std::set<std::string> found;
  for (auto it = fs::recursive_directory_iterator(stage); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status st = it->symlink_status();
    if (is_link(it->path())) fail(messages::UNEXPECTED_FILES);  // never descended into
    if (fs::is_directory(st)) continue;
    if (!fs::is_regular_file(st)) fail(messages::UNEXPECTED_FILES);
    found.insert(utf8_text(it->path().lexically_relative(stage)));
  }
  if (found != expected) fail(messages::UNEXPECTED_FILES);

  if (plan.at("version") != manifest.at("version")) fail(messages::VERSION_CHANGED);
  if (validate_build(stage, manifest) != plan.at("executable").get<std::string>())
    fail(messages::INVALID_EXECUTABLE);
  return manifest;
}

}  // namespace lumarch::update
