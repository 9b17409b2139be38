#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "base/utf8_text.hpp"
#include "shell/settings_platform.hpp"

namespace fs = std::filesystem;

namespace lumarch::settings_platform {

// Read as UTF-8 from the system's own form: a profile folder named "Łukasz"
// must not turn into "Lukasz".
fs::path config_base() {
  const auto appdata = environment_utf8("APPDATA");
  if (appdata && !appdata->empty()) return path_from_utf8(*appdata);
  std::optional<std::string> home = environment_utf8("HOME");
  if (!home || home->empty()) home = environment_utf8("USERPROFILE");
  return (home ? path_from_utf8(*home) : fs::path(".")) / "AppData" / "Roaming";
}

ReadResult read_preferences_file(const fs::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return ReadResult::Missing;
  if (ec) {
    error = ec.message();
    return ReadResult::Failed;
  }
  if (!fs::is_regular_file(status)) {
    error = path_to_utf8(path) + " is not a regular file";
    return ReadResult::Failed;
  }
  if (fs::file_size(path, ec) > MAX_PREFERENCES_BYTES) {
    error = TOO_LARGE;
    return ReadResult::Failed;
  }
  std::ifstream in(path, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), {});
  if (text.size() > MAX_PREFERENCES_BYTES) {
    error = TOO_LARGE;
    return ReadResult::Failed;
  }
  if (in.bad() || !in.is_open()) {
    error = std::system_category().message(static_cast<int>(GetLastError()));
    return ReadResult::Failed;
  }
  return ReadResult::Text;
}

void write_preferences_file(const fs::path& folder, const fs::path& target, const std::string& text) {
  // The same steps as elsewhere with Windows' own calls: rename() here never replaces a file.
  const auto windows_failure = [](DWORD err) {
    return std::system_error(static_cast<int>(err), std::system_category(), "Could not save preferences");
  };
  HANDLE file = INVALID_HANDLE_VALUE;
  fs::path temporary;
  std::random_device random;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    char part[17];
    std::snprintf(part, sizeof part, "%08x%08x", random(), random());
    temporary = folder / (std::string(".settings-") + part + ".tmp");
    // CREATE_NEW: exclusive, and never through a link left in its place.
    file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      throw windows_failure(GetLastError());
  }
  if (file == INVALID_HANDLE_VALUE) throw windows_failure(ERROR_FILE_EXISTS);
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file);
  const DWORD write_error = GetLastError();
  CloseHandle(file);
  if (!ok ||
      !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ok ? GetLastError() : write_error;
    DeleteFileW(temporary.c_str());
    throw windows_failure(err);
  }
}

}  // namespace lumarch::settings_platform
