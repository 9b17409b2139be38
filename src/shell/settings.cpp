#include "shell/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>

#include <random>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/json_numbers.hpp"
#include "base/utf8_text.hpp"

namespace fs = std::filesystem;

namespace lumarch {

namespace {

constexpr std::size_t MAX_DISPLAY_CHARS = 512;

std::size_t utf8_length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Integers only: never a boolean, never a real like 120.0.
std::optional<long long> integer_of(const ordered_json& v) {
  if (v.is_number_integer())
    return v.is_number_unsigned()
               ? static_cast<long long>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX))
               : v.get<long long>();
  return std::nullopt;
}

std::optional<Real> real_of(const ordered_json& v, double low, double high) {
  if (!v.is_number()) return std::nullopt;  // booleans are not numbers here
  const double x = v.get<double>();
  if (!std::isfinite(x)) return std::nullopt;
  if (x < low) return Real{low, false};
  if (x > high) return Real{high, false};
  return Real{x, v.is_number_integer()};
}

ordered_json real_json(const Real& r) {
  if (r.integral) return static_cast<long long>(r.value);
  return r.value;
}

// Read as UTF-8 from the system's own form: a profile folder named "Łukasz"
// must not turn into "Lukasz" on Windows.
fs::path home_dir() {
  std::optional<std::string> home = environment_utf8("HOME");
#ifdef _WIN32
  if (!home || home->empty()) home = environment_utf8("USERPROFILE");
#endif
  return home ? path_from_utf8(*home) : fs::path(".");
}

}  // namespace

Preferences Preferences::from_dict(const ordered_json& data) {
  Preferences p;
  if (!data.is_object()) return p;
  auto boolean = [&](const char* key, bool& out) {
    if (data.contains(key) && data[key].is_boolean()) out = data[key].get<bool>();
  };
  auto integer = [&](const char* key, int& out, long long low, long long high) {
    if (!data.contains(key)) return;
    if (const auto v = integer_of(data[key])) out = static_cast<int>(std::clamp(*v, low, high));
  };
  auto real = [&](const char* key, Real& out, double low, double high) {
    if (!data.contains(key)) return;
    if (const auto v = real_of(data[key], low, high)) out = *v;
  };
  boolean("idle_enabled", p.idle_enabled);
  boolean("show_tray_icon", p.show_tray_icon);
  integer("idle_seconds", p.idle_seconds, 30, 7200);
  if (data.contains("display") && data["display"].is_string() &&
      utf8_length(data["display"].get_ref<const std::string&>()) <= MAX_DISPLAY_CHARS)
    p.display = data["display"].get<std::string>();
  if (data.contains("fps"))
    if (const auto v = integer_of(data["fps"]); v && (*v == 30 || *v == 60 || *v == 90 || *v == 120))
      p.fps = static_cast<int>(*v);
  real("intensity", p.intensity, 0.15, 1);
  real("music_volume", p.music_volume, 0, 1);
  real("effects_volume", p.effects_volume, 0, 1);
  boolean("muted", p.muted);
  boolean("exit_on_mouse_move", p.exit_on_mouse_move);
  boolean("exit_on_mouse_button", p.exit_on_mouse_button);
  boolean("exit_on_key", p.exit_on_key);
  integer("pause_fade_seconds", p.pause_fade_seconds, 15, 300);
  boolean("start_at_login", p.start_at_login);
  return p;
}

ordered_json Preferences::to_dict() const {
  ordered_json j = ordered_json::object();
  j["schema_version"] = 1;
  j["idle_enabled"] = idle_enabled;
  j["show_tray_icon"] = show_tray_icon;
  j["idle_seconds"] = idle_seconds;
  j["display"] = display;
  j["fps"] = fps;
  j["intensity"] = real_json(intensity);
  j["music_volume"] = real_json(music_volume);
  j["effects_volume"] = real_json(effects_volume);
  j["muted"] = muted;
  j["exit_on_mouse_move"] = exit_on_mouse_move;
  j["exit_on_mouse_button"] = exit_on_mouse_button;
  j["exit_on_key"] = exit_on_key;
  j["pause_fade_seconds"] = pause_fade_seconds;
  j["start_at_login"] = start_at_login;
  return j;
}

fs::path config_dir() {
  fs::path base;
#ifdef _WIN32
  const auto appdata = environment_utf8("APPDATA");
  base = appdata && !appdata->empty() ? path_from_utf8(*appdata) : home_dir() / "AppData" / "Roaming";
#elif defined(__APPLE__)
  base = home_dir() / "Library" / "Application Support";
#else
  const auto xdg = environment_utf8("XDG_CONFIG_HOME");
  base = xdg && !xdg->empty() && path_from_utf8(*xdg).is_absolute() ? path_from_utf8(*xdg)
                                                                    : home_dir() / ".config";
#endif
  return base / "duskline";
}

ordered_json parse_lenient_json(const std::string& text) {
  return ordered_json::parse(tame_json_numbers(text, true));
}

std::string preferences_text(const Preferences& prefs) {
  // Two-space indentation, non-ASCII escaped, one newline at the end.
  return prefs.to_dict().dump(2, ' ', true) + "\n";
}

namespace {

enum class ReadResult { Text, Missing, Failed };

// Preferences are a few hundred bytes; a file far beyond that is not ours, and
// reading it whole would hold up the start for seconds.
constexpr std::uintmax_t MAX_PREFERENCES_BYTES = 1 << 20;
const char* const TOO_LARGE = "The file is larger than 1 MiB.";

// The whole file as text. The kind of file is checked first: opening a named
// pipe or a device could block the start for ever.
ReadResult read_preferences_file(const fs::path& path, std::string& text, std::string& error) {
#ifdef _WIN32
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
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
    error = std::system_category().message(errno);
    return ReadResult::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path_to_utf8(path) + " is not a regular file";
    return ReadResult::Failed;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::system_category().message(errno);
    return ReadResult::Failed;
  }
  int read_error = 0;
  bool too_large = false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    read_error = errno ? errno : EINVAL;  // swapped for something else since the check
  } else if (static_cast<std::uintmax_t>(st.st_size) > MAX_PREFERENCES_BYTES) {
    too_large = true;
  } else {
    char buffer[65536];
    while (!too_large) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_error = errno;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      too_large = text.size() > MAX_PREFERENCES_BYTES;  // grew while read
    }
  }
  ::close(fd);
  if (too_large) {
    error = TOO_LARGE;
    return ReadResult::Failed;
  }
  if (read_error) {
    error = std::system_category().message(read_error);
    return ReadResult::Failed;
  }
  return ReadResult::Text;
#endif
}

}  // namespace

Settings::Settings(std::optional<fs::path> path) : path_(path ? *path : config_dir() / "settings.json") {
  static const std::string UNREADABLE = "Could not read preferences; using defaults. ";
  std::string text, error;
  switch (read_preferences_file(path_, text, error)) {
    case ReadResult::Missing: return;  // no file yet: defaults, no error
    case ReadResult::Failed: error_ = UNREADABLE + error; return;
    case ReadResult::Text: break;
  }
  try {
    preferences_ = Preferences::from_dict(parse_lenient_json(text));
  } catch (const ordered_json::parse_error& e) {
    // The parser's own message quotes the bytes it stopped at, which for a
    // binary file are no text at all; a plain sentence says enough.
    preferences_ = Preferences{};
    error_ = UNREADABLE + "The file is not valid JSON (at byte " + std::to_string(e.byte) + ").";
  } catch (const std::exception& e) {
    preferences_ = Preferences{};
    error_ = UNREADABLE + e.what();
  }
}

void remove_stale_temporaries(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    const std::size_t middle =
        name.size() - std::min(name.size(), std::size_t(14));  // ".settings-" and ".tmp"
    const bool ours =
        name.starts_with(".settings-") && name.ends_with(".tmp") && (middle == 6 || middle == 16) &&
        std::all_of(name.begin() + 10, name.end() - 4, [](unsigned char c) { return std::isalnum(c); });
    std::error_code kind;
    if (ours && fs::is_regular_file(it->symlink_status(kind))) fs::remove(it->path(), kind);
  }
}

void Settings::save(std::optional<Preferences> prefs) {
  const Preferences validated = Preferences::from_dict((prefs ? *prefs : preferences_).to_dict());
  const std::string text = preferences_text(validated);
  const fs::path folder = path_.parent_path().empty() ? fs::path(".") : path_.parent_path();
  fs::create_directories(folder);

#ifdef _WIN32
  // The same steps with Windows' own calls: rename() there never replaces a file.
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
      !MoveFileExW(temporary.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ok ? GetLastError() : write_error;
    DeleteFileW(temporary.c_str());
    throw windows_failure(err);
  }
#else
  // A uniquely named temporary file beside the target, owner-only, created exclusively.
  std::string name = (folder / ".settings-XXXXXX.tmp").string();
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "Could not save preferences");
  auto failed = [&](int err) {
    ::close(fd);
    ::unlink(name.c_str());
    throw std::system_error(err, std::system_category(), "Could not save preferences");
  };
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, data, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      failed(errno);
    }
    data += w;
    left -= static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) failed(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    throw std::system_error(err, std::system_category(), "Could not save preferences");
  }
  if (::rename(name.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    throw std::system_error(err, std::system_category(), "Could not save preferences");
  }
#endif
  preferences_ = validated;
  error_.reset();
}

}  // namespace lumarch
