#include "update/json_numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace lumarch {

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether the decimal digits `d` (no sign, no leading zeros) exceed `limit`.
bool exceeds(std::string_view d, std::string_view limit) {
  return d.size() != limit.size() ? d.size() > limit.size() : d > limit;
}

// The power of ten of a real literal's leading digit, so that an out-of-range
// value can be told apart as too large (positive) or too small (negative).
long long decimal_exponent(std::string_view token) {
  const std::size_t e = token.find_first_of("eE");
  const std::string_view mantissa = token.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = token.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  const std::string_view unsigned_mantissa = mantissa.substr(mantissa.front() == '-' ? 1 : 0);
  const std::size_t dot = unsigned_mantissa.find('.');
  std::string_view whole = unsigned_mantissa.substr(0, dot);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  if (!whole.empty()) return exponent + static_cast<long long>(whole.size()) - 1;
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : unsigned_mantissa.substr(dot + 1);
  const std::size_t first = fraction.find_first_not_of('0');
  if (first == std::string_view::npos) return -1;  // zero
  return exponent - static_cast<long long>(first) - 1;
}

// The replacement for one number token, or the token itself when it fits.
std::string tame(std::string_view token) {
  const bool negative = token.front() == '-';
  const bool integral = token.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    std::string_view d = token.substr(negative ? 1 : 0);
    while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
    if (negative && exceeds(d, "9223372036854775808")) return "-9223372036854775808";
    if (!negative && exceeds(d, "18446744073709551615")) return "18446744073709551615";
    return std::string(token);
  }
  double value = 0;
  const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
  if (result.ec == std::errc::result_out_of_range && decimal_exponent(token) > 0) return "null";
  if (result.ec == std::errc() && std::isinf(value)) return "null";
  return std::string(token);
}

}  // namespace

std::string tame_json_numbers(const std::string& text, bool non_finite_literals) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      ++i;
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out.push_back(c);
      ++i;
      continue;
    }
    if (non_finite_literals) {
      bool replaced = false;
      for (std::string_view word : {"-Infinity", "Infinity", "NaN"})
        if (std::string_view(text).substr(i, word.size()) == word) {
          out += "null";
          i += word.size();
          replaced = true;
          break;
        }
      if (replaced) continue;
    }
    if (c == '-' || digit(c)) {
      // The longest run of characters a number token can hold; the reader checks its form.
      std::size_t j = i + 1;
      while (j < text.size() && (digit(text[j]) || text[j] == '.' || text[j] == 'e' || text[j] == 'E' ||
                                 text[j] == '+' || text[j] == '-'))
        ++j;
      const std::string_view token(text.data() + i, j - i);
      const bool well_formed = token.size() > (c == '-' ? 1u : 0u) && digit(token.back());
      out += well_formed ? tame(token) : std::string(token);
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace lumarch
