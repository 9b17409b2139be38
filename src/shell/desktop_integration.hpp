// Lumarch at home on the desktop: its entry in the applications menu (with its
// icon), its start at log-in, and their removal. On Linux these are XDG desktop
// entries in the user's data and config folders; on Windows a Start-menu
// shortcut and the per-user Run value. Each installation of each edition has
// its own entries, named after the edition.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumarch::desktop {

namespace fs = std::filesystem;

// One installed program.
struct Installation {
  fs::path program;  // the executable, absolute
  bool playable = false;
  std::string edition_name;  // the build's, e.g. "Stargaze — preview"
  std::string version;       // the build's, e.g. "0.9.3-preview"; empty where it does not matter

  fs::path folder() const { return program.parent_path(); }
  // "lumarch-watch" or "lumarch-skyreach": the entries' file names.
  std::string id() const;
  // What the menu shows: "Lumarch Stargaze" or "Lumarch Skyreach".
  std::string name() const;
  // The X11 window class instance of the program's windows (its file's name).
  std::string window_class() const;
  // The same program as Windows' screen saver, beside it: "Lumarch Stargaze.scr".
  fs::path screen_saver() const;
};

// "Lumarch Stargaze" or "Lumarch Skyreach".
std::string edition_title(bool playable);
// "lumarch-watch" or "lumarch-skyreach": an edition's entries' file names.
std::string edition_id(bool playable);
// Whether a program file is the playable edition's (true) or the watch
// edition's (false), by its name; nothing for a program that is neither.
std::optional<bool> edition_of_program(const fs::path& program);

// The edition's program beside its screen-saver file (Windows).
fs::path program_beside_screen_saver(const fs::path& screen_saver, bool playable);

// Where the desktop keeps a user's entries.
struct Places {
  fs::path applications;  // Linux: the applications folder; Windows: the Start menu's programs folder
  fs::path icons;         // Linux: the icon theme's scalable application icons; Windows: unused
  fs::path autostart;     // Linux: the autostart folder; Windows: unused (the Run value)
  // Linux, where xscreensaver is installed: the user's ~/.xscreensaver and
  // xscreensaver's own defaults (app-defaults); empty otherwise.
  fs::path xscreensaver;
  fs::path xscreensaver_defaults;

  // This user's, from the environment (XDG_DATA_HOME, XDG_CONFIG_HOME, HOME; APPDATA on Windows).
  static Places of_user();
};

// The screen saver of the desktop that Lumarch can be, if any.
enum class SystemScreenSaver { None, Windows, XScreenSaver };

class Integration {
 public:
  virtual ~Integration() = default;
  // Makes sure the menu has a correct entry for this installation, and that a
  // start at log-in of this edition that names a program no longer there (a
  // moved installation) names this one; on Windows also that Apps & features
  // shows this version, where the installer listed this installation. What
  // was done, for the log.
  virtual std::string ensure_menu_entry() = 0;
  // Whether this installation starts at log-in.
  virtual bool starts_at_login() = 0;
  // Turns the start at log-in on or off; throws std::runtime_error with a
  // sentence for the user. One edition starts at log-in: turning it on for
  // this one turns it off for the other, and the sentence returned says so
  // (empty when there was nothing to say).
  virtual std::string set_start_at_login(bool on) = 0;
  // Removes the menu entry, the icon and the start at log-in (and the system's
  // screen saver, where it is this installation's); one line per thing removed.
  virtual std::vector<std::string> uninstall() = 0;

  // The system's own screen saver, where the desktop has one that Lumarch can
  // be (Windows' per-user setting; xscreensaver's display modes): whether it
  // is this installation's, and making it so (on Windows the Screen Saver
  // Settings then open). Throws std::runtime_error with a sentence for the user.
  virtual SystemScreenSaver system_screen_saver() const { return SystemScreenSaver::None; }
  virtual bool is_system_screen_saver() { return false; }
  virtual void use_as_system_screen_saver();
};

// XDG desktop entries in `places` (Linux and other free desktops).
std::unique_ptr<Integration> xdg_integration(const Installation& installation, const Places& places);
// A Start-menu shortcut and the per-user Run value (built on Windows only).
std::unique_ptr<Integration> windows_integration(const Installation& installation, const Places& places);
// The platform's own, for this user.
std::unique_ptr<Integration> user_integration(const Installation& installation);

// The text of a desktop entry for `installation`: the menu's, or with
// `autostart` the log-in one (which starts it in the background).
std::string desktop_entry(const Installation& installation, bool autostart);
// A desktop entry's Exec value for a program and its arguments, quoted so that
// a desktop reads back every word whole (reserved characters in double quotes,
// "%" doubled, backslashes escaped); and the program such a value names, unquoted.
std::string exec_value(const fs::path& program, const std::vector<std::string>& args);
std::string exec_program(const std::string& exec);

// Removes what Lumarch keeps in the preferences folder of `settings_file` (the
// preferences, the log, update files: downloaded archives and job folders),
// and the folder when nothing else is left in it; one line per thing removed.
// The instance lock stays: the caller holds it, and it goes with the lock.
std::vector<std::string> purge_preferences(const fs::path& settings_file);

}  // namespace lumarch::desktop
