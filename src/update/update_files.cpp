#include "update/update_files.hpp"

#include <openssl/rand.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "base/json_numbers.hpp"
#include "base/utf8_text.hpp"

namespace lumarch::update {

std::string read_text(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  const auto too_large = [&] {
    return std::runtime_error(path_to_utf8(path) + " is larger than a control file can be");
  };
#ifdef _WIN32
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) throw std::system_error(ec, "cannot read " + path_to_utf8(path));
  if (!std::filesystem::is_regular_file(status))
    throw std::runtime_error(path_to_utf8(path) + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path_to_utf8(path));
  std::string text;
  char buffer[16384];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > max_bytes) throw too_large();
  }
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path_to_utf8(path));
  return text;
#else
  const auto failure = [&](int error) {
    return std::system_error(error, std::generic_category(), "cannot read " + path_to_utf8(path));
  };
  // Non-blocking: opening a named pipe for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw failure(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw failure(errno);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path_to_utf8(path) + " is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw too_large();
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failure(errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) throw too_large();  // grew while read
  }
  return text;
#endif
}

json parse_json(const std::string& text) {
  return json::parse(tame_json_numbers(text));
}

std::string one_line_json(const json& value) {
  // The library's compact form has no blanks; only the separators differ, so
  // scalars (strings with their escapes, numbers) are still its own output.
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += json(name).dump(-1, ' ', true) + ": " + one_line_json(member);
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + one_line_json(value[i]);
    return out + "]";
  }
  return value.dump(-1, ' ', true);
}

bool is_link(const std::filesystem::path& path) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

std::string random_ident() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes available");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

}  // namespace lumarch::update
