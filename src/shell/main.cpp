#include <spdlog/spdlog.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/package.hpp"
#include "base/utf8_text.hpp"
#include "base/whole_file.hpp"
#include "shell/assets.hpp"
#include "shell/command_line.hpp"
#include "shell/controller.hpp"
#include "shell/desktop_integration.hpp"
#include "shell/host_window.hpp"
#include "shell/hosted_battle.hpp"
#include "shell/instance.hpp"
#include "shell/launcher.hpp"
#include "shell/log.hpp"
#include "shell/main_platform.hpp"
#include "shell/program.hpp"
#include "shell/qt_paths.hpp"
#include "shell/render_mode.hpp"
#include "shell/screen_saver_command.hpp"
#include "shell/settings.hpp"
#include "shell/style_sheet.hpp"
#include "update/build_settings.hpp"

namespace fs = std::filesystem;

namespace lumarch {

namespace {

constexpr std::size_t MIN_HEALTH_TOKEN = 32;

std::size_t characters(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The acknowledgement, exactly: one line, "token" then "version", no newline.
std::string acknowledgement(const std::string& token) {
  using json = nlohmann::json;
  const auto text = [](const std::string& s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  return "{\"token\": " + text(token) + ", \"version\": " + text(VERSION) + "}";
}

// Written whole, so the update helper never reads half a file.
bool write_acknowledgement(const fs::path& path, const std::string& token) {
  return !write_file_whole(path, acknowledgement(token));
}

// Why nothing can be written in `folder`, in a few words, or "" when it cannot be told.
std::string unwritable_reason(const fs::path& folder) {
  std::error_code ec;
  const fs::space_info space = fs::space(folder, ec);
  if (!ec && space.available < 65536) return "the disk is full";
  return folder_write_problem(folder);
}

// The toolkit sees the program path only, so none of its own options apply.
struct GuiArguments {
  explicit GuiArguments(const std::string& program) : program_(program) { argv_[0] = program_.data(); }
  int argc = 1;
  char** argv() { return argv_; }

 private:
  std::string program_;
  char* argv_[2] = {nullptr, nullptr};
};

// The box on screen, if any: a stop signal closes it first.
QPointer<QMessageBox> open_box;

// A box of the program's own; kept above every other window, so that a
// full-screen battle never hides it.
void show_box(QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, APP_NAME, text, QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  open_box = &box;
  box.exec();
}

// The other edition runs: which one, why not both, how to switch. True when
// the user chose to open the running one's preferences.
bool ask_to_open_running_edition(bool running_playable) {
  const QString running = QString::fromStdString(desktop::edition_title(running_playable));
  const QString mine = QString::fromStdString(desktop::edition_title(PLAYABLE));
  QMessageBox box(QMessageBox::Information, APP_NAME,
                  running + " is already running. The two editions share your preferences, so one runs at a "
                            "time.\n\nTo use " + mine + ", quit " + running +
                      " (\"Quit Lumarch\" in its window, or Quit in its tray menu), then start " + mine +
                      " again.");
  QPushButton* open = box.addButton("Open " + running, QMessageBox::AcceptRole);
  box.setDefaultButton(box.addButton(QMessageBox::Close));
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  open_box = &box;
  box.exec();
  return box.clickedButton() == open;
}

int health_probe(const Options& o, const std::string& program) {
  if (!o.update_health_token || characters(*o.update_health_token) < MIN_HEALTH_TOKEN) return 2;
  GuiArguments args(program);
  QApplication app(args.argc, args.argv());
  QApplication::setQuitOnLastWindowClosed(false);

  // Default preferences in a fresh folder: the user's own are neither read nor written.
  QTemporaryDir folder(QDir::tempPath() + "/lumarch-health-XXXXXX");
  if (!folder.isValid()) return 1;
  int status = 0;
  {
    Settings settings(std_path(folder.path()) / "settings.json");
    Controller controller(app, settings);
    const fs::path target = path_from_utf8(*o.update_health_file);
    const std::string token = *o.update_health_token;
    QTimer::singleShot(0, &app, [&] {
      // A probe that cannot report fails at once instead of running into the helper's time limit.
      if (write_acknowledgement(target, token))
        QApplication::quit();
      else
        QApplication::exit(1);
    });
    status = QApplication::exec();
    controller.cleanup();
  }
  folder.remove();
  return status;
}

// Adds this installation to xscreensaver's display modes, and says so.
int join_xscreensaver() {
  const desktop::Installation installation{executable_path(), PLAYABLE, EDITION_NAME, VERSION};
  const auto integration = desktop::user_integration(installation);
  if (integration->system_screen_saver() != desktop::SystemScreenSaver::XScreenSaver) {
    print_text(stderr, "xscreensaver is not installed here: there are no display modes to join.\n");
    return 1;
  }
  try {
    integration->use_as_system_screen_saver();
  } catch (const std::exception& e) {
    print_text(stderr, std::string(e.what()) + "\n");
    return 1;
  }
  print_text(stdout, "Lumarch is one of xscreensaver's display modes: \"" + desktop::edition_title(PLAYABLE) +
                         "\" in ~/.xscreensaver. Choose it in xscreensaver's settings (xscreensaver-settings).\n");
  return 0;
}

// A folder's size in bytes, and in words: "52.3 MB".
std::uintmax_t tree_size(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e)) total += it->file_size(e);
  }
  return total;
}
std::string megabytes(std::uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// What an uninstall leaves for the user to decide on: the updates' backups of
// earlier versions beside the installation, and downloaded updates.
std::vector<std::string> leftovers(const desktop::Installation& installation, const fs::path& preferences,
                                   bool purged) {
  std::vector<std::string> lines;
  std::error_code ec;
  const std::string backup_prefix = path_to_utf8(installation.folder().filename()) + ".backup-";
  for (const auto& entry : fs::directory_iterator(installation.folder().parent_path(), ec)) {
    if (path_to_utf8(entry.path().filename()).rfind(backup_prefix, 0) == 0 && entry.is_directory(ec))
      lines.push_back("An update's backup of an earlier version stays beside the installation: " +
                      path_to_utf8(entry.path()) + " (" + megabytes(tree_size(entry.path())) + ")");
  }
  const fs::path downloads = preferences / "updates";
  if (!purged && fs::is_directory(fs::symlink_status(downloads, ec)))
    lines.push_back("Downloaded updates stay in " + path_to_utf8(downloads) + " (" +
                    megabytes(tree_size(downloads)) + "); --purge removes them with your preferences");
  return lines;
}

// Takes this installation off the desktop (and, when asked, the preferences
// and downloaded updates); the installation folder itself stays. Never while a
// copy runs: its entries and its live lock are not taken from under it.
int uninstall(const Options& o) {
  const desktop::Installation installation{executable_path(), PLAYABLE, EDITION_NAME, VERSION};
  const Settings settings(o.settings ? std::optional<fs::path>(path_from_utf8(*o.settings)) : std::nullopt);
  const fs::path folder = fs::absolute(settings.path()).parent_path();
  std::error_code ec;
  InstanceLock lock;
  QLockFile::LockError lock_error = QLockFile::NoError;
  qint64 holder = 0;
  if (fs::is_directory(folder, ec)) lock = take_instance_lock(settings.path(), &lock_error, &holder);
  if (!lock && lock_error == QLockFile::LockFailedError) {
    const std::optional<fs::path> running = program_of_process(holder);
    print_text(stderr, "Lumarch is running" + (running ? " (" + path_to_utf8(*running) + ")" : std::string()) +
                           ": quit it first (\"Quit Lumarch\" in its window, or Quit in its tray menu), then run "
                           "--uninstall again. Nothing was removed.\n");
    return 1;
  }

  std::vector<std::string> lines;
  try {
    lines = desktop::user_integration(installation)->uninstall();
  } catch (const std::exception& e) {
    lines.push_back(std::string("Could not remove the desktop entries: ") + e.what());
  }
  if (o.purge) {
    const auto removed = desktop::purge_preferences(settings.path());
    lines.insert(lines.end(), removed.begin(), removed.end());
  }
  lock.reset();  // the lock file goes with the lock
  if (o.purge && fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && fs::remove(folder, ec))
    lines.push_back("Removed " + path_to_utf8(folder));
  bool failed = false;
  for (const std::string& line : lines) {
    print_text(stdout, line + "\n");
    failed = failed || line.rfind("Could not", 0) == 0;
  }
  if (lines.empty())
    print_text(stdout, "Nothing to remove: Lumarch is not in the menu and does not start at log-in.\n");
  print_text(stdout, "The installation folder stays: " + path_to_utf8(installation.folder()) + "\n");
  for (const std::string& line : leftovers(installation, folder, o.purge)) print_text(stdout, line + "\n");
  return failed ? 1 : 0;
}

// Names the application, logs what it runs on and puts the style sheet on it.
void name_application(QApplication& app) {
  QApplication::setApplicationName(APP_NAME);
  QApplication::setApplicationVersion(VERSION);
  QApplication::setOrganizationName("Duskline");
  QApplication::setQuitOnLastWindowClosed(false);
  // The platform's own style and font, before the style sheet wraps them.
  app_log()->info("Qt {} on {}, {} style, {} {} pt", qVersion(), QGuiApplication::platformName().toStdString(),
                  QApplication::style()->name().toStdString(), QApplication::font().family().toStdString(),
                  QApplication::font().pointSizeF());
  install_application_style(app);
}

// What a start as Windows' screen saver changes about a normal start.
struct StartPlace {
  fs::path program = executable_path();  // the program the desktop entries start
  std::uint64_t owner = 0;               // the window that owns the launcher, if any
};

int normal_mode(const Options& o, const std::string& program, const StartPlace& place = {}) {
  catch_stop_signals();
  // Preferences, then the log beside them.
  Settings settings(o.settings ? std::optional<fs::path>(path_from_utf8(*o.settings)) : std::nullopt);
  const fs::path folder = fs::absolute(settings.path()).parent_path();
  setup_log(folder);

  // The application.
  GuiArguments args(program);
  QApplication app(args.argc, args.argv());
  name_application(app);
  // Stop signals count from here on, in every state: a box included, which
  // is closed, and the start it belongs to ends as it would once answered.
  std::function<void()> quit = [] { QApplication::quit(); };
  answer_stop_signals(&app, [&quit] {
    app_log()->info("Stop signal received; quitting");
    if (open_box)
      open_box->done(QMessageBox::Ok);
    else
      quit();
  });

  // One instance per preferences folder; a second start wakes the first.
  QLockFile::LockError lock_error = QLockFile::NoError;
  qint64 holder = 0;
  InstanceLock lock = take_instance_lock(settings.path(), &lock_error, &holder);
  if (!lock && lock_error != QLockFile::LockFailedError) {
    // No lock can be made there at all: that is no other copy running.
    const std::string why = unwritable_reason(folder);
    const std::string text =
        "Lumarch cannot start: its preferences folder cannot be written: " + path_to_utf8(folder) +
        (why.empty() ? "" : " (" + why + ")");
    app_log()->error("{}", text);
    show_box(QMessageBox::Warning, QString::fromStdString(text));
    return 1;
  }
  if (!lock) {
    // A start in the background (at log-in) that finds Lumarch there has nothing to show.
    if (o.resident) {
      app_log()->info("Lumarch is already running; this background start ends");
      return 0;
    }
    // The other edition holds the shared preferences: say so, and let the user choose.
    const std::optional<fs::path> holder_program = program_of_process(holder);
    const std::optional<bool> running = holder_program ? desktop::edition_of_program(*holder_program) : std::nullopt;
    if (running && *running != PLAYABLE) {
      app_log()->info("{} is running; {} does not start beside it", desktop::edition_title(*running),
                      desktop::edition_title(PLAYABLE));
      if (ask_to_open_running_edition(*running)) request_settings(settings.path());
      return 0;
    }
    if (!request_settings(settings.path())) {
      app_log()->warn("Another copy holds the instance lock but could not be reached");
      show_box(QMessageBox::Information,
               "Lumarch is already running, but its settings could not be opened. If this is an "
               "older preview, quit that version from its tray icon first.");
    }
    return 0;
  }

  remove_stale_temporaries(folder);

  // An installed package keeps its entry in the applications menu right, and
  // turns its start at log-in on and off from the launcher.
  const desktop::Installation installation{place.program, PLAYABLE, EDITION_NAME, VERSION};
  QGuiApplication::setDesktopFileName(QString::fromStdString(installation.id()));
  ControllerOptions options;
  if (update::PACKAGED && !installation.program.empty()) {
    options.desktop = desktop::user_integration(installation);
    try {
      app_log()->info("{}", options.desktop->ensure_menu_entry());
    } catch (const std::exception& e) {
      app_log()->warn("The menu entry could not be written: {}", e.what());
    }
  }

  // The controller, then the activation server that brings its launcher forward.
  Controller controller(app, settings, PLAYABLE, options);
  quit = [&controller] { controller.quit(); };
  std::unique_ptr<ActivationServer> server;
  try {
    server =
        std::make_unique<ActivationServer>(settings.path(), [&controller] { controller.show_launcher(); });
  } catch (const std::exception& e) {
    controller.cleanup();
    lock->unlock();
    app_log()->error("{}", e.what());
    show_box(QMessageBox::Warning, QString::fromStdString(e.what()));
    return 1;
  }

  // What the user sees first.
  if (o.watch || o.windowed) {
    controller.start(o.windowed, false);
  } else if (!o.resident) {
    controller.show_launcher();
    if (place.owner != 0) {
      // Owned by the window that asked for it (Windows' screen-saver settings): kept above it.
      QWindow* owner = QWindow::fromWinId(static_cast<WId>(place.owner));
      if (owner) {
        controller.launcher()->windowHandle()->setTransientParent(owner);
      }
    }
  } else {
    const bool visible = controller.tray_shown();
    app_log()->info("Background ready; tray icon {}", visible ? "visible" : "hidden");
  }

  // A quit timer for smoke runs, never shorter than 100 ms.
  if (o.smoke_seconds && *o.smoke_seconds != 0) {
    const double ms = std::trunc(*o.smoke_seconds * 1000);
    const int delay = std::isfinite(ms) ? static_cast<int>(std::clamp(ms, 100.0, 2.0e9)) : 100;
    QTimer::singleShot(delay, &app, &QApplication::quit);
  }

  // The event loop; cleanup runs on about-to-quit.
  const int status = QApplication::exec();
  server->close();
  lock->unlock();
  return status;
}

// The screen saver's own run, which Windows starts after the user's idle time:
// one automatic session on the displays the preferences choose, ended by input
// as the exit preferences say. It takes no lock and writes nothing: the
// resident program, if any, goes on as it was.
int screen_saver_show(const std::string& program) {
  Settings settings;
  setup_log(fs::absolute(settings.path()).parent_path());
  GuiArguments args(program);
  QApplication app(args.argc, args.argv());
  name_application(app);
  ControllerOptions options;
  options.screen_saver = true;
  Controller controller(app, settings, PLAYABLE, options);
  controller.start(false, true);
  return QApplication::exec();
}

// A battle in a window that another program owns, until that window goes or a
// stop signal comes (xscreensaver ends its display modes so); status 1 with a
// message when there is no such window. `window` 0 with `root`: the window
// xscreensaver names in XSCREENSAVER_WINDOW, else the screen's root window.
// No lock, no activation socket, no tray: several run at once, one per screen.
int hosted_mode(std::uint64_t window, bool root, const std::optional<std::string>& settings_file,
                const std::string& program) {
  catch_stop_signals();
  Settings settings(settings_file ? std::optional<fs::path>(path_from_utf8(*settings_file)) : std::nullopt);
  setup_log(fs::absolute(settings.path()).parent_path());
  prepare_for_host_windows();
  GuiArguments args(program);
  QGuiApplication app(args.argc, args.argv());
  if (window == 0 && root) {
    const QByteArray named = qgetenv("XSCREENSAVER_WINDOW");
    if (!named.isEmpty()) {
      const std::optional<std::uint64_t> id = parse_window_id(named.trimmed().toStdString());
      if (!id) {
        reach_parent_console();
        print_text(stderr, program + ": XSCREENSAVER_WINDOW is not a window id: " + named.toStdString() + "\n");
        return 1;
      }
      window = *id;
    } else {
      window = root_window();
    }
  }
  QGuiApplication::setApplicationName(APP_NAME);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  answer_stop_signals(&app, [] {
    app_log()->info("Stop signal received; quitting");
    QGuiApplication::quit();
  });
  const Preferences& prefs = settings.preferences();
  HostedBattle battle(window, prefs.fps, prefs.intensity.value);
  if (!battle.attach()) {
    reach_parent_console();
    const std::string text = "There is no window " + std::to_string(window) + " to draw the battle in";
    app_log()->error("{}", text);
    print_text(stderr, program + ": " + text + "\n");
    return 1;
  }
  QObject::connect(&battle, &HostedBattle::host_gone, &app, &QGuiApplication::quit);
  return QGuiApplication::exec();
}

}  // namespace

int run(int argc, char** argv) {
  // UTF-8 from here on; on Windows taken from the UTF-16 command line, so that a
  // health-file path under "C:\Users\Łukasz" arrives whole.
  const std::vector<std::string> args = program_arguments(argc, argv);
  const ParsedCommandLine parsed = parse_command_line(args);
  const std::string program =
      args.empty() ? std::string("lumarch") : path_to_utf8(path_from_utf8(args.front()).filename());

  const Options& o = parsed.options;
  if (!parsed.error.empty() || o.help || o.version || o.render || o.uninstall || o.join_xscreensaver)
    reach_parent_console();
  if (!parsed.error.empty()) {
    print_text(stderr, parsed.usage + "\n" + program + ": error: " + parsed.error + "\n");
    return 2;
  }
  if (o.help) {
    print_text(stdout, parsed.help);
    return 0;
  }
  if (o.version) {
    print_text(stdout, std::string(APP_NAME) + " " + VERSION + "\n");
    return 0;
  }

  const std::string program_path = args.empty() ? std::string("lumarch") : args.front();
  if (o.update_health_file) return health_probe(o, program_path);
  if (o.uninstall) return uninstall(o);
  if (o.join_xscreensaver) return join_xscreensaver();
  if (o.window_id || o.root) return hosted_mode(o.window_id.value_or(0), o.root, o.settings, program_path);

  if (o.render) {
    try {
      render_file(*o.render, o.width, o.height, o.time, o.seed);
    } catch (const std::exception& e) {
      print_text(stderr, std::string(e.what()) + "\n");
      return 1;
    }
    return 0;
  }

  return normal_mode(o, program_path);
}

int run_screen_saver(int argc, char** argv) {
  const std::vector<std::string> args = program_arguments(argc, argv);
  const ScreenSaverCommand command = parse_screen_saver_command(args);
  const std::string program_path = args.empty() ? std::string("lumarch") : args.front();
  const std::string program = path_to_utf8(path_from_utf8(program_path).filename());
  if (!command.error.empty()) {
    reach_parent_console();
    print_text(stderr, "usage: " + program + " [/s | /p WINDOW | /c[:WINDOW]]\n" + program +
                           ": error: " + command.error + "\n");
    return 2;
  }
  switch (command.mode) {
    case ScreenSaverMode::Show:
      return screen_saver_show(program_path);
    case ScreenSaverMode::Preview:
      return hosted_mode(command.window, false, std::nullopt, program_path);
    case ScreenSaverMode::Configure:
      break;
  }
  // The preferences are the program's own launcher, as if it were started from
  // the Start menu (its desktop entries name the program beside this file).
  StartPlace place;
  place.program = desktop::program_beside_screen_saver(executable_path(), PLAYABLE);
  place.owner = command.window != 0 ? command.window : foreground_window();
  return normal_mode(Options{}, program_path, place);
}

}  // namespace lumarch
