#include "base/json_numbers.hpp"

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
    // Capped far beyond any double's range, so that no exponent's length can overflow it.
    for (char c : digits)
      if (digit(c)) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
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

// The length of the JSON number that starts `s`, in the grammar's own form
// (-? int frac? exp?), or 0 when none does. What follows it, a stray sign or
// dot among others, is left for the reader to refuse.
std::size_t number_length(std::string_view s) {
  const auto digits_from = [&](std::size_t i) {
    while (i < s.size() && digit(s[i])) ++i;
    return i;
  };
  std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
  if (i >= s.size() || !digit(s[i])) return 0;
  i = s[i] == '0' ? i + 1 : digits_from(i);
  if (i + 1 < s.size() && s[i] == '.' && digit(s[i + 1])) i = digits_from(i + 1);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && digit(s[j])) i = digits_from(j);
  }
  return i;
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
    if (const std::size_t n = number_length(std::string_view(text).substr(i)); n > 0) {
      out += tame(std::string_view(text.data() + i, n));
      i += n;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace lumarch
