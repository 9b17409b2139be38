#include "update/update_files.hpp"

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "base/json_numbers.hpp"
#include "base/utf8_text.hpp"

namespace lumarch::update {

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
