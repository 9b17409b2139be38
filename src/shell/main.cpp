#include <spdlog/spdlog.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/command_line.hpp"
#include "shell/controller.hpp"
#include "shell/instance.hpp"
#include "shell/launcher.hpp"
#include "shell/log.hpp"
#include "shell/render_mode.hpp"
#include "shell/settings.hpp"
#include "shell/style_sheet.hpp"
#include "update/package.hpp"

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

// Written beside the target and renamed over it, so the update helper never
// reads half a file.
bool write_acknowledgement(const fs::path& path, const std::string& token) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << acknowledgement(token);
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) fs::remove(temporary, ec);
  return !ec;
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
    Settings settings(fs::path(folder.path().toStdString()) / "settings.json");
    Controller controller(app, settings);
    const fs::path target = *o.update_health_file;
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

int normal_mode(const Options& o, const std::string& program) {
  // 1-2. Preferences, then the log beside them.
  Settings settings(o.settings ? std::optional<fs::path>(fs::path(*o.settings)) : std::nullopt);
  const fs::path folder = fs::absolute(settings.path()).parent_path();
  setup_log(folder);

  // 3. The application.
  GuiArguments args(program);
  QApplication app(args.argc, args.argv());
  QApplication::setApplicationName(APP_NAME);
  QApplication::setApplicationVersion(VERSION);
  QApplication::setOrganizationName("Duskline");
  QApplication::setQuitOnLastWindowClosed(false);
  const ApplicationStyle style(app);

  // 4. One instance per preferences folder; a second start wakes the first.
  std::unique_ptr<QLockFile> lock = take_instance_lock(settings.path());
  if (!lock) {
    if (!request_settings(settings.path()))
      QMessageBox::information(
          nullptr, APP_NAME,
          "Lumarch is already running, but its settings could not be opened. If this is an "
          "older preview, quit that version from its tray icon first.");
    return 0;
  }

  // 5-6. The controller, then the activation server that brings its launcher forward.
  Controller controller(app, settings);
  std::unique_ptr<ActivationServer> server;
  try {
    server =
        std::make_unique<ActivationServer>(settings.path(), [&controller] { controller.show_launcher(); });
  } catch (const std::exception& e) {
    controller.cleanup();
    lock->unlock();
    QMessageBox::warning(nullptr, APP_NAME, QString::fromStdString(e.what()));
    return 1;
  }

  // 7. What the user sees first.
  if (o.watch || o.windowed) {
    controller.start(o.windowed, false);
  } else if (!o.resident) {
    controller.show_launcher();
  } else {
    const bool visible = controller.tray() && controller.tray()->isVisible();
    app_log()->info("Background ready; tray icon {}", visible ? "visible" : "hidden");
  }

  // 8. A quit timer for smoke runs, never shorter than 100 ms.
  if (o.smoke_seconds && *o.smoke_seconds != 0) {
    const double ms = std::trunc(*o.smoke_seconds * 1000);
    const int delay = std::isfinite(ms) ? static_cast<int>(std::clamp(ms, 100.0, 2.0e9)) : 100;
    QTimer::singleShot(delay, &app, &QApplication::quit);
  }

  // 9. The event loop; cleanup runs on about-to-quit.
  const int status = QApplication::exec();
  server->close();
  lock->unlock();
  return status;
}

}  // namespace

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const ParsedCommandLine parsed = parse_command_line(args);
  const std::string program =
      args.empty() ? std::string("lumarch") : std::filesystem::path(args.front()).filename().string();

  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s\n%s: error: %s\n", parsed.usage.c_str(), program.c_str(), parsed.error.c_str());
    return 2;
  }
  const Options& o = parsed.options;
  if (o.help) {
    std::fputs(parsed.help.c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("%s %s\n", APP_NAME, VERSION);
    return 0;
  }

  const std::string program_path = args.empty() ? std::string("lumarch") : args.front();
  if (o.update_health_file) return health_probe(o, program_path);

  if (o.render) {
    try {
      render_file(*o.render, o.width, o.height, o.time, o.seed);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }

  return normal_mode(o, program_path);
}

}  // namespace lumarch

int main(int argc, char** argv) {
  return lumarch::run(argc, argv);
}
