/*
 * The Windows counterpart: finds the roaming application data folder from the environment and
 * reads the preferences file through the standard library. The reader goes from file type to size
 * to content, and each step that fails returns a ReadResult with its message.
 */
#include <windows.h>

#include <fstream>
#include <iterator>
#include <optional>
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
  // Without APPDATA the usual path is rebuilt from the home folder, and HOME wins over USERPROFILE
  // when both are set.
  std::optional<std::string> home = environment_utf8("HOME");
  if (!home || home->empty()) home = environment_utf8("USERPROFILE");
  return (home ? path_from_utf8(*home) : fs::path(".")) / "AppData" / "Roaming";
}

ReadResult read_preferences_file(const fs::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec, because a missing file can set ec too and would then be reported as a
  // failure.
  if (status.type() == fs::file_type::not_found) return ReadResult::Missing;
  if (ec) {
    error = ec.message();
    return ReadResult::Failed;
  }
  if (!fs::is_regular_file(status)) {
    error = path_to_utf8(path) + " is not a regular file";
    return ReadResult::Failed;
  }
  // Checked before reading, so that a huge file is never loaded; exactly 1048576 bytes still pass.
  if (fs::file_size(path, ec) > MAX_PREFERENCES_BYTES) {
    error = TOO_LARGE;
    return ReadResult::Failed;
  }
  std::ifstream in(path, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), {});
  // The size is tested again because the file may have grown since the check above.
  if (text.size() > MAX_PREFERENCES_BYTES) {
    error = TOO_LARGE;
    return ReadResult::Failed;
  }
  // A stream that failed to open yields an empty text, just as an empty file does; is_open() tells
  // the two apart.
  if (in.bad() || !in.is_open()) {
    error = std::system_category().message(static_cast<int>(GetLastError()));
    return ReadResult::Failed;
  }
  return ReadResult::Text;
}

}  // namespace lumarch::settings_platform
