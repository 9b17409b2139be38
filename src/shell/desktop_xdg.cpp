// The XDG half of the desktop integration (Linux and the other free desktops):
// desktop entries for the applications menu and the log-in, and the icon.
#include <QStandardPaths>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "base/utf8_text.hpp"
#include "shell/desktop_common.hpp"
#include "shell/desktop_integration.hpp"
#include "shell/xscreensaver.hpp"

namespace lumarch::desktop {

using namespace detail;

namespace {

// Ties one installation to a menu entry, an icon, a log-in entry and a display mode in the user's
// xscreensaver settings. File names come from the edition's id, so installations of one edition
// share them; the program named inside tells whose they are, by way of `entry_program` and
// `belongs_elsewhere`. An empty path in `places_` means that place is not available and has to be
// tested before use, since a file name appended to it would land in the working directory.
class XdgIntegration final : public Integration {
 public:
  XdgIntegration(Installation installation, Places places)
      : i_(std::move(installation)), places_(std::move(places)) {}

  std::string ensure_menu_entry() override {
    if (places_.applications.empty()) throw std::runtime_error("there is no home folder for a menu entry");
    const fs::path entry = menu_entry();
    // Returns before anything is written, the icon included, as the icon file is shared with the
    // other installation. A missing entry, or one whose program is gone, is taken over.
    if (const auto other = entry_program(entry); other && belongs_elsewhere(*other, i_.program))
      return "Menu entry " + path_to_utf8(entry) + " belongs to the installation at " + path_to_utf8(*other);
    bool changed = false;
    std::error_code ec;
    fs::create_directories(places_.icons, ec);
    // Without the picture in the installation's assets the icon step is skipped and the entry is
    // still written.
    if (const auto svg = read_file(i_.folder() / "assets" / "icon.svg")) {
      if (read_file(icon()) != svg) {
        write_whole(icon(), *svg);
        changed = true;
      }
    }
    // Errors from creating the folder are left to `write_whole`, which throws when it cannot write
    // there.
    fs::create_directories(places_.applications, ec);
    const std::string text = desktop_entry(i_, false);
    // A missing file compares unequal to any text, so the first write and an update take the same
    // path, and an unchanged entry is not touched.
    if (read_file(entry) != text) {
      write_whole(entry, text);
      changed = true;
    }
    // The two follow-ups run even when the entry was up to date. Each adds a clause starting with
    // "; " or nothing, and turns a failed write into such a clause.
    return (changed ? "Menu entry written: " : "Menu entry up to date: ") + path_to_utf8(entry) +
           follow_moved_login_start() + follow_moved_display_mode();
  }

  bool starts_at_login() override {
    if (places_.autostart.empty()) return false;
    const auto program = entry_program(autostart_entry());
    // The entry's presence is not enough: it may start another installation of the same edition.
    return program && same_program(*program, i_.program);
  }

  std::string set_start_at_login(bool on) override {
    const fs::path entry = autostart_entry();
    // Failures inside are plain fragments; the handler below puts the user's sentence in front,
    // worded for turning on or off.
    try {
      if (places_.autostart.empty()) throw std::runtime_error("there is no home folder for it");
      if (on) {
        std::error_code ec;
        fs::create_directories(places_.autostart, ec);
        // Checked here, unlike for the menu, so that the user gets the system's reason for the
        // folder.
        if (ec) throw std::runtime_error(path_to_utf8(places_.autostart) + ": " + reason(ec));
        const std::string text = desktop_entry(i_, true);
        if (read_file(entry) != text) write_whole(entry, text);
        // Both would start, and the second would only find the first running.
        const fs::path other = places_.autostart / (edition_id(!i_.playable) + ".desktop");
        // Comes after this edition's own entry is in place, so a failed write leaves the other
        // edition's start alone. Asking for the link's own status also finds a link whose target
        // is gone.
        if (fs::exists(fs::symlink_status(other, ec)) && fs::remove(other, ec))
          return other_edition_stopped(i_.playable);
        return "";
      }
      const auto program = entry_program(entry);
      // An entry of another installation that still exists stays, and turning off then counts as
      // done.
      if (!program || belongs_elsewhere(*program, i_.program)) return "";
      std::error_code ec;
      fs::remove(entry, ec);
      if (ec) throw std::runtime_error(path_to_utf8(entry) + ": " + reason(ec));
      return "";
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string(on ? "Lumarch cannot start when you log in: "
                                              : "Lumarch cannot stop starting when you log in: ") +
                               e.what());
    }
  }

  std::vector<std::string> uninstall() override {
    std::vector<std::string> lines;
    // `Places::of_user` leaves either folder empty only where there is no home folder, and then
    // there are no xscreensaver settings to clear either.
    if (places_.applications.empty() || places_.autostart.empty()) return lines;
    const auto menu_program = entry_program(menu_entry());
    // The icon names no program, so the entry's owner decides for both. The entry is read once,
    // before its removal, because afterwards there is nothing left to ask.
    if (menu_program && !belongs_elsewhere(*menu_program, i_.program)) {
      removal(menu_entry(), "the menu entry", lines);
      removal(icon(), "the icon", lines);
    }
    const auto login_program = entry_program(autostart_entry());
    if (login_program && !belongs_elsewhere(*login_program, i_.program))
      removal(autostart_entry(), "the start at log-in", lines);
    if (const auto mode = display_mode_program(); mode && !belongs_elsewhere(*mode, i_.program)) {
      try {
        // The settings file holds the user's other choices, so it is rewritten without this one
        // mode, not removed.
        write_whole(places_.xscreensaver, xscreensaver::without_mode(xscreensaver_settings(), mode_name()));
        lines.push_back("Removed the display mode \"" + mode_name() + "\" from " + path_to_utf8(places_.xscreensaver));
      } catch (const std::exception& e) {
        // A failure becomes a line like the others, so the caller still gets the report of what
        // was removed before it.
        lines.push_back(std::string("Could not remove the display mode from xscreensaver: ") + e.what());
      }
    }
    return lines;
  }

  SystemScreenSaver system_screen_saver() const override {
    return places_.xscreensaver.empty() ? SystemScreenSaver::None : SystemScreenSaver::XScreenSaver;
  }

  bool is_system_screen_saver() override {
    return !places_.xscreensaver.empty() &&
           xscreensaver::mode_command(xscreensaver_settings(), mode_name()) == mode_command();
  }

  // One display mode of xscreensaver for this installation, the user's other
  // settings as they were; xscreensaver sees the file change by itself.
  void use_as_system_screen_saver() override {
    if (places_.xscreensaver.empty())
      throw std::runtime_error("xscreensaver is not installed: there are no display modes to join.");
    const std::string program = path_to_utf8(i_.program);
    // Refused before anything is written: `display_mode_program` has to read the program back from
    // the stored command.
    if (program.find_first_of("\\\"\n") != std::string::npos)
      throw std::runtime_error("xscreensaver cannot run a program from a folder whose name holds \\ or \" ("
                               + program + ").");
    // Missing defaults are passed on as empty text, as is a missing settings file.
    const std::string defaults = read_file(places_.xscreensaver_defaults).value_or("");
    try {
      write_whole(places_.xscreensaver,
                  xscreensaver::with_mode(xscreensaver_settings(), defaults, mode_name(), mode_command()));
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("Lumarch cannot join xscreensaver's display modes: ") + e.what());
    }
  }

 private:
  // The display mode of xscreensaver: its name, its command, what it runs now.
  std::string mode_name() const { return edition_title(i_.playable); }
  // The program and its option go through `shell_command`, and `command_program` takes the first
  // part out again; the two belong together as `exec_value` and `exec_program` do.
  std::string mode_command() const { return xscreensaver::shell_command({path_to_utf8(i_.program), "--root"}); }
  std::string xscreensaver_settings() const { return read_file(places_.xscreensaver).value_or(""); }
  std::optional<fs::path> display_mode_program() const {
    if (places_.xscreensaver.empty()) return std::nullopt;
    const auto command = xscreensaver::mode_command(xscreensaver_settings(), mode_name());
    // No mode of this name is reported as nothing, which callers treat as nothing to follow or
    // remove.
    if (!command) return std::nullopt;
    return path_from_utf8(xscreensaver::command_program(*command));
  }

  // A display mode of this edition that runs a program no longer there (a
  // moved installation) runs this one; another installation's stays its own.
  std::string follow_moved_display_mode() {
    const auto program = display_mode_program();
    // Left alone in three cases: no such mode, already this program, or another installation that
    // is still there.
    if (!program || same_program(*program, i_.program) || belongs_elsewhere(*program, i_.program)) return "";
    try {
      // Joining again with the same mode name and the new program's command is the whole repair,
      // with the same checks as a first joining.
      use_as_system_screen_saver();
    } catch (const std::exception& e) {
      return std::string("; xscreensaver's display mode could not follow the move: ") + e.what();
    }
    return "; xscreensaver's display mode now runs this installation";
  }

  // An entry of this edition that starts a program no longer there (the
  // installation moved) starts this one; another installation's stays its own.
  std::string follow_moved_login_start() {
    if (places_.autostart.empty()) return "";
    const auto program = entry_program(autostart_entry());
    if (!program || same_program(*program, i_.program) || belongs_elsewhere(*program, i_.program)) return "";
    try {
      // Writes the same text as turning the start on would, but leaves the other edition's entry
      // as it is.
      write_whole(autostart_entry(), desktop_entry(i_, true));
    } catch (const std::exception& e) {
      return std::string("; the start at log-in could not follow the move: ") + e.what();
    }
    return "; the start at log-in now starts this installation";
  }

  fs::path menu_entry() const { return places_.applications / (i_.id() + ".desktop"); }
  // The icon's name has to follow the id, because the entry's Icon line refers to it by that name.
  fs::path icon() const { return places_.icons / (i_.id() + ".svg"); }
  fs::path autostart_entry() const { return places_.autostart / (i_.id() + ".desktop"); }

  Installation i_;
  // Held by value, so later changes to the caller's copy have no effect here.
  Places places_;
};

}  // namespace

Places Places::of_user() {
  Places p;
  // A HOME that is unset, empty or relative counts as missing; the XDG folders, if set, still work
  // without it.
  const fs::path home = environment_folder("HOME");
  fs::path data = environment_folder("XDG_DATA_HOME"), config = environment_folder("XDG_CONFIG_HOME");
  // With HOME=/home/u and no XDG_DATA_HOME, entries go to /home/u/.local/share/applications. A
  // folder given by XDG_DATA_HOME takes precedence.
  if (data.empty() && !home.empty()) data = home / ".local" / "share";
  if (config.empty() && !home.empty()) config = home / ".config";
  if (!data.empty()) {
    p.applications = data / "applications";
    // "hicolor" is the theme that icon lookups fall back to, so the icon is found whichever theme
    // the user has chosen.
    p.icons = data / "icons" / "hicolor" / "scalable" / "apps";
  }
  if (!config.empty()) p.autostart = config / "autostart";
  // xscreensaver reads ~/.xscreensaver, and its defaults where Debian puts them.
  if (!home.empty() && !QStandardPaths::findExecutable(QStringLiteral("xscreensaver")).isEmpty()) {
    // Set only with a home folder and the program on the search path; an empty path here is what
    // makes `system_screen_saver` answer None.
    p.xscreensaver = home / ".xscreensaver";
    p.xscreensaver_defaults = "/etc/X11/app-defaults/XScreenSaver";
  }
  return p;
}

std::unique_ptr<Integration> xdg_integration(const Installation& installation, const Places& places) {
  return std::make_unique<XdgIntegration>(installation, places);
}

// The environment is read at this call, so a later change to it needs a new object.
std::unique_ptr<Integration> user_integration(const Installation& installation) {
  return xdg_integration(installation, Places::of_user());
}

}  // namespace lumarch::desktop
