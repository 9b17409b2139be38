/*
 * Fetches the environment and the command line through the UTF-16 calls and turns the results into
 * UTF-8 with utf16_to_utf8(); wide_from_utf8() covers the opposite direction.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "base/utf8_text.hpp"

namespace lumarch {

namespace {

std::string from_wide(const wchar_t* text, std::size_t size) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), size));
}

}  // namespace

std::wstring wide_from_utf8(const std::string& text) {
  // MultiByteToWideChar reports an error for a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::optional<std::string> environment_utf8(const char* name) {
  const std::wstring key = wide_from_utf8(name);
  // The sizing call counts the closing null while the second call does not, so the resize below
  // trims it. A variable set to nothing therefore gives n = 1 and an empty string, not nullopt.
  const DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(GetEnvironmentVariableW(key.c_str(), value.data(), n));
  return from_wide(value.data(), value.size());
}

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; list && i < count; ++i) args.push_back(from_wide(list[i], wcslen(list[i])));
  // The strings live in the same block as the list, so it is freed only after they are copied.
  LocalFree(list);
  return args;
}

}  // namespace lumarch
