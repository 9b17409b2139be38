/*
 * Converts text between UTF-8, filesystem paths and UTF-16, recognises network paths by their
 * spelling, and quotes arguments for a Windows command line. The two path checks turn the path
 * into UTF-8 and hand it to share_end(), so they judge the text alone and never touch the disk.
 */
#include "base/utf8_text.hpp"

#include <algorithm>
#include <cstdlib>

namespace lumarch {

std::filesystem::path path_from_utf8(const std::string& text) {
  // The char8_t string is what tells the path its input is UTF-8; a plain std::string would be
  // read in the system's narrow encoding.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

namespace {

bool separator(char c) {
  return c == '\\' || c == '/';
}

// Where the share name of \\server\share... ends, or npos when `text` is no network path.
std::size_t share_end(const std::string& text) {
  // Five characters is the shortest network path, \\a\b with one letter for each name. A third
  // separator in front means the server name is empty.
  if (text.size() < 5 || !separator(text[0]) || !separator(text[1]) || separator(text[2]))
    return std::string::npos;
  const auto share = std::find_if(text.begin() + 2, text.end(), separator);
  if (share == text.end() || share + 1 == text.end() || separator(*(share + 1))) return std::string::npos;
  // For \\srv\pub\x this gives 9, the separator after pub; without a tail it gives the text's
  // length.
  return static_cast<std::size_t>(std::find_if(share + 1, text.end(), separator) - text.begin());
}

}  // namespace

bool absolute_path(const std::filesystem::path& path) {
  return path.is_absolute() || share_end(path_to_utf8(path)) != std::string::npos;
}

bool network_share_root(const std::filesystem::path& path) {
  const std::string text = path_to_utf8(path);
  const std::size_t end = share_end(text);
  return end != std::string::npos && (end == text.size() || (end + 1 == text.size() && separator(text[end])));
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto put = [&](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half of a pair carries ten bits above its base. D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600, which put() writes as F0 9F 98 80.
      put(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Only the lone half is replaced; the unit after it is still read on its own in the next
      // turn.
      put(0xFFFD);
    } else {
      put(unit);
    }
  }
  return out;
}

std::string quote_windows_argument(const std::string& arg) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}
}  // namespace lumarch
