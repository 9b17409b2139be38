// The user's preferences: the record, its validation, and the file that keeps it.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumarch {

using ordered_json = nlohmann::ordered_json;

// A real-valued preference keeps the JSON form it was given: an integer stays an integer.
struct Real {
  double value = 0;
  bool integral = false;
  bool operator==(const Real&) const = default;
};

struct Preferences {
  int schema_version = 1;
  bool idle_enabled = false;
  bool show_tray_icon = true;
  int idle_seconds = 120;
  std::string display = "primary";
  int fps = 60;
  Real intensity{0.85};
  Real music_volume{0.65};
  Real effects_volume{0.8};
  bool muted = false;
  bool exit_on_mouse_move = true;
  bool exit_on_mouse_button = true;
  bool exit_on_key = true;
  int pause_fade_seconds = 45;
  // On: an installed package starts in the background at log-in (written on save).
  bool start_at_login = true;

  bool operator==(const Preferences&) const = default;

  // Defaults, then every key of `data` that passes its test (clamped where the key allows).
  static Preferences from_dict(const ordered_json& data);
  // The record as the file's object, keys in order.
  ordered_json to_dict() const;
};

// The per-user configuration folder ("duskline" under the platform's base folder); not created.
std::filesystem::path config_dir();

// Parses JSON text, also accepting the literals NaN, Infinity and -Infinity
// (read as null: they never pass a preference's finiteness test).
ordered_json parse_lenient_json(const std::string& text);

// The exact text of a preferences file for `prefs`.
std::string preferences_text(const Preferences& prefs);

// Removes what saves ended at the wrong instant left behind: ".settings-*.tmp"
// files of exactly our own naming in `folder`. Call it while holding the
// instance lock, when no save of this folder can be under way.
void remove_stale_temporaries(const std::filesystem::path& folder);

class Settings {
 public:
  // Loads at once; `path` absent means the default file in config_dir().
  explicit Settings(std::optional<std::filesystem::path> path = std::nullopt);

  // Writes the validated record atomically; throws std::system_error (with the
  // operating system's message) on failure, leaving the file, the record and
  // the error text as they were.
  void save(std::optional<Preferences> prefs = std::nullopt);

  const std::filesystem::path& path() const { return path_; }
  Preferences& preferences() { return preferences_; }
  const Preferences& preferences() const { return preferences_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::filesystem::path path_;
  Preferences preferences_;
  std::optional<std::string> error_;
};

}  // namespace lumarch
