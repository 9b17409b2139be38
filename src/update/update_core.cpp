#include "update/update_core.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include "update/update_key.hpp"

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

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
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
    // 1-3. The envelope's shape, its Base64 and the signature over the exact payload bytes.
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

    // 4-6. The manifest and who it is for.
    manifest = json::parse(*fields[0]);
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

  // 7-8. The version, whose messages pass through as they are.
  if (!manifest.contains("version")) fail(messages::UNVERIFIED);
  const VersionKey version = version_tuple(manifest.at("version"));
  if (current_version && !(version > version_tuple(*current_version))) fail(messages::NOT_NEWER);

  // 9-12. Expiry, size, hash and artifact name.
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

std::string hash_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
  Sha256 sha;
  std::vector<char> buffer(CHUNK);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) sha.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
  return sha.hex();
}

void verify_archive(const fs::path& archive, const json& manifest) {
  if (fs::is_symlink(fs::symlink_status(archive))) fail(messages::DAMAGED);
  const std::uintmax_t size = fs::file_size(archive);  // a missing file is the caller's failure
  if (!manifest.at("size").is_number_integer() || size != manifest.at("size").get<std::uint64_t>())
    fail(messages::DAMAGED);
  if (hash_file(archive) != manifest.at("sha256").get<std::string>()) fail(messages::DAMAGED);
}

Archive::Archive(const fs::path& path) {
  int error = 0;
  zip_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!zip_) {
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    const std::string reason = zip_error_strerror(&e);
    zip_error_fini(&e);
    throw ArchiveError("The update archive cannot be read: " + reason);
  }
}

Archive::~Archive() {
  if (zip_) zip_discard(zip_);
}

void Archive::read_member(std::uint64_t index,
                          const std::function<void(const char*, std::size_t)>& sink) const {
  zip_file_t* file = zip_fopen_index(zip_, index, 0);
  if (!file) throw ArchiveError(std::string("The update archive cannot be read: ") + zip_strerror(zip_));
  std::vector<char> buffer(CHUNK);
  while (true) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      const std::string reason = zip_file_strerror(file);
      zip_fclose(file);
      throw ArchiveError("The update archive is damaged: " + reason);
    }
    if (n == 0) break;
    sink(buffer.data(), static_cast<std::size_t>(n));
  }
  if (zip_fclose(file) != 0) throw ArchiveError("The update archive is damaged.");
}

void archive_members(zip_t* archive, const std::function<void(const Member&)>& visit) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) throw ArchiveError("The update archive cannot be read.");
  // Before any member: the count and the declared expanded size.
  if (static_cast<std::size_t>(count) > MAX_MEMBERS) fail(messages::TOO_MANY_FILES);
  std::uint64_t expanded = 0;
  std::vector<zip_stat_t> stats(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t& st = stats[static_cast<std::size_t>(i)];
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0)
      throw ArchiveError("The update archive cannot be read.");
    expanded += st.size;
    if (expanded > MAX_EXPANDED) fail(messages::TOO_MANY_FILES);
  }

  std::set<std::string> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const zip_stat_t& st = stats[index];
    // Names decoded as the ZIP standard says: UTF-8 when flagged, else code page 437.
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!raw) throw ArchiveError("The update archive cannot be read.");
    const std::string stored(raw);
    if (stored.find('\\') != std::string::npos || stored.find('\0') != std::string::npos)
      fail(messages::UNSAFE_ORIGINAL_PATH);

    std::string name = stored;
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

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
      throw ArchiveError("The update archive cannot be read.");
    const std::uint32_t mode = attributes >> 16;
    const std::uint32_t type = mode & 0170000;
    if (type != 0 && type != 0100000 && type != 0040000) fail(messages::UNSAFE_PATH);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      fail(messages::UNSAFE_PATH);

    for (const std::string& s : segments)
      if (reserved_device_name(s) || s.back() == ' ' || s.back() == '.') fail(messages::UNSUPPORTED_NAME);

    seen.insert(folded);
    visit(Member{index, stored, segments, directory, st.size, mode});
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
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  try {
    archive.read_member(m.index, [&](const char* data, std::size_t n) {
      while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
          if (errno == EINTR) continue;
          throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
        }
        data += w;
        n -= static_cast<std::size_t>(w);
      }
    });
    if (::fchmod(fd, (m.mode & 0111) ? 0755 : 0644) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot set permissions of " + path.string());
    if (::close(fd) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  } catch (...) {
    ::close(fd);
    throw;
  }
}

fs::path join(const fs::path& root, const std::vector<std::string>& segments) {
  fs::path p = root;
  for (const std::string& s : segments) p /= utf8_path(s);
  return p;
}

}  // namespace

std::string extract_verified(const fs::path& archive_path, const fs::path& stage, const json& manifest) {
  verify_archive(archive_path, manifest);
  if (::mkdir(stage.c_str(), 0700) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot create " + stage.string());

  // Every member passes the rules before anything is written.
  const Archive archive(archive_path);
  std::vector<Member> members;
  archive_members(archive.get(), [&](const Member& m) { members.push_back(m); });

  for (const Member& m : members) {
    const fs::path target = join(stage, m.segments);
    if (m.directory) {
      fs::create_directories(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    write_member(archive, m, target);
  }
  return validate_build(stage, manifest);
}

json validate_staged_plan(const json& plan) {
  const json& current = plan.at("current_version");
  const json manifest = verify_release(
      plan.at("release"), plan.at("edition").get<std::string>(), plan.at("platform").get<std::string>(),
      current.is_null() ? std::nullopt : std::optional<std::string>(current.get<std::string>()));
  const fs::path archive_path = utf8_path(plan.at("archive").get<std::string>());
  verify_archive(archive_path, manifest);

  const fs::path stage = utf8_path(plan.at("stage_dir").get<std::string>());
  const fs::file_status stage_status = fs::symlink_status(stage);
  if (fs::is_symlink(stage_status) || !fs::is_directory(stage_status)) fail(messages::INVALID_STAGE);
  const fs::path holder = stage.parent_path();

  const Archive archive(archive_path);
  std::set<std::string> expected;
  archive_members(archive.get(), [&](const Member& m) {
    const fs::path p = join(stage, m.segments);
    // No link on the way, from the file up to the root; the stage's own folder is the caller's.
    for (fs::path q = p;; q = q.parent_path()) {
      if (q != holder && fs::is_symlink(fs::symlink_status(q))) fail(messages::LINKED_FILES);
      if (q == q.parent_path()) break;
    }
    if (m.directory) return;
    const fs::file_status st = fs::symlink_status(p);
    if (!fs::is_regular_file(st) || fs::file_size(p) != m.size) fail(messages::STAGED_MISSING);
    Sha256 sha;
    archive.read_member(m.index, [&](const char* data, std::size_t n) { sha.update(data, n); });
    if (sha.hex() != hash_file(p)) fail(messages::STAGED_CHANGED);
    std::string relative;
    for (const std::string& s : m.segments) relative += (relative.empty() ? "" : "/") + s;
    expected.insert(relative);
  });

  // Anything under the stage that is not a folder counts as a file here, so a
  // planted link or device is as unexpected as an extra file.
  std::set<std::string> found;
  for (auto it = fs::recursive_directory_iterator(stage); it != fs::recursive_directory_iterator(); ++it) {
    if (fs::is_directory(it->symlink_status())) continue;
    found.insert(utf8_text(it->path().lexically_relative(stage)));
  }
  if (found != expected) fail(messages::UNEXPECTED_FILES);

  if (plan.at("version") != manifest.at("version")) fail(messages::VERSION_CHANGED);
  if (validate_build(stage, manifest) != plan.at("executable").get<std::string>())
    fail(messages::INVALID_EXECUTABLE);
  return manifest;
}

}  // namespace lumarch::update
