#include "shell/settings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/json_numbers.hpp"
#include "base/utf8_text.hpp"
#include "base/whole_file.hpp"
#include "shell/settings_platform.hpp"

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
  return settings_platform::config_base() / "duskline";
}

ordered_json parse_lenient_json(const std::string& text) {
  return ordered_json::parse(tame_json_numbers(text, true));
}

std::string preferences_text(const Preferences& prefs) {
  // Two-space indentation, non-ASCII escaped, one newline at the end.
  return prefs.to_dict().dump(2, ' ', true) + "\n";
}

Settings::Settings(std::optional<fs::path> path) : path_(path ? *path : config_dir() / "settings.json") {
  static const std::string UNREADABLE = "Could not read preferences; using defaults. ";
  std::string text, error;
  using settings_platform::ReadResult;
  switch (settings_platform::read_preferences_file(path_, text, error)) {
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

  // A uniquely named ".settings-*.tmp" file beside the target, owner-only; a
  // start after a crash removes what one left behind.
  const WholeFileOptions options{
      .temporary_prefix = ".settings-", .temporary_suffix = ".tmp", .owner_only = true};
  if (const auto failure = write_file_whole(path_, text, options))
    throw std::system_error(failure->error, std::system_category(), "Could not save preferences");
  preferences_ = validated;
  error_.reset();
}

}  // namespace lumarch
