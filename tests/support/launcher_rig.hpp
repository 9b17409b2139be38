// The launcher on the offscreen platform, with two fake screens (one at 1.5x)
// and a host that records what the window asks for through its signals: the
// fixture the launcher's test programs share, and the main that makes their
// application and its style once for all of a program's tests.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/launcher.hpp"
#include "shell/style_sheet.hpp"
#include "shell/update_ui.hpp"
#include "support/temp_dir.hpp"

namespace lumarch::testing {

// The fake host's edition labels, unlike the build's own.
inline const QString WATCH_EDITION = QStringLiteral("Stargaze — preview");
inline const QString PLAYABLE_EDITION = QStringLiteral("Skyreach — preview");

// `text` as the whole file.
inline void spit(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A host of the test's own: preferences in the test's folder, a tray icon of its own, and
// what the desktop and GNOME say as the test sets it.
class FakeHost : public LauncherHost {
 public:
  FakeHost(bool playable, const std::filesystem::path& prefs)
      : settings_(prefs), playable_(playable), icon_(LUMARCH_ICON) {
    tray_.setIcon(icon_);
    tray_.setVisible(settings_.preferences().show_tray_icon);
  }
  Settings& settings() override { return settings_; }
  bool playable() const override { return playable_; }
  const QIcon& icon() const override { return icon_; }
  const IdleState& idle_state() const override { return idle; }
  QSystemTrayIcon* tray() { return &tray_; }
  QString edition_name() const override { return playable_ ? PLAYABLE_EDITION : WATCH_EDITION; }
  desktop::Integration* desktop() override { return desktop_; }
  bool tray_available() const override { return tray_available_; }
  GnomeSettings gnome_settings() const override { return gnome_; }

  IdleState idle;
  desktop::Integration* desktop_ = nullptr;
  bool tray_available_ = true;
  GnomeSettings gnome_;
  // What the launcher asked for: the sessions (windowed or not) and the quits.
  std::vector<bool> starts;
  int quits = 0;

 private:
  Settings settings_;
  bool playable_;
  QIcon icon_;
  QSystemTrayIcon tray_;
};

// Answers every message box as soon as it appears and remembers what it said,
// so a box the code should not show fails a test instead of hanging it.
struct BoxWatcher {
  struct Seen {
    QString title, text;
    QMessageBox::Icon icon;
  };
  std::vector<Seen> seen;
  QTimer timer;
  BoxWatcher() {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        seen.push_back({box->windowTitle(), box->text(), box->icon()});
        box->accept();
      }
    });
    timer.start();
  }
};

// The launcher's controls, found by their object names. Each name has to
// belong to exactly one widget of its kind.
struct Controls {
  explicit Controls(const Launcher* l = nullptr) : window(l) {}
  const Launcher* window;
  QComboBox* display = find<QComboBox>("display");
  QComboBox* fps = find<QComboBox>("fps");
  QSlider* intensity = find<QSlider>("intensity");
  QSlider* music = find<QSlider>("music");
  QSlider* effects = find<QSlider>("effects");
  QCheckBox* muted = find<QCheckBox>("muted");
  QCheckBox* idle = find<QCheckBox>("idle");
  QCheckBox* mouse_exit = find<QCheckBox>("mouse_exit");
  QCheckBox* click_exit = find<QCheckBox>("click_exit");
  QCheckBox* key_exit = find<QCheckBox>("key_exit");
  QSpinBox* delay = find<QSpinBox>("delay");
  QCheckBox* tray_icon = find<QCheckBox>("tray_icon");
  QCheckBox* start_at_login = find<QCheckBox>("start_at_login");
  QLabel* status = find<QLabel>("status");
  update::UpdatePanel* update_panel = find<update::UpdatePanel>("update_panel");

  template <class T>
  T* find(const char* name) const {
    if (!window) return nullptr;
    const QList<T*> found = window->findChildren<T*>(QString::fromLatin1(name));
    EXPECT_EQ(found.size(), 1) << "widgets named " << name;
    return found.value(0);
  }
};

class LauncherTest : public ::testing::Test {
 protected:
  TempDir dir{"lumarch-launcher"};
  std::filesystem::path prefs_path = dir.path / "settings.json";
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<Launcher> launcher;
  Controls ui;  // the controls of the window open() made last
  BoxWatcher boxes;

  Launcher& open(bool playable, std::optional<std::filesystem::path> path = std::nullopt) {
    launcher.reset();
    host = std::make_unique<FakeHost>(playable, path.value_or(prefs_path));
    host->desktop_ = desktop;
    host->tray_available_ = tray_available;
    host->gnome_ = gnome;
    launcher = std::make_unique<Launcher>(*host);
    // Connected as the controller connects them.
    QObject::connect(launcher.get(), &Launcher::start_requested,
                     [h = host.get()](bool windowed) { h->starts.push_back(windowed); });
    QObject::connect(launcher.get(), &Launcher::quit_requested, [h = host.get()] { ++h->quits; });
    QObject::connect(launcher.get(), &Launcher::tray_icon_requested,
                     [h = host.get()](bool visible) { h->tray()->setVisible(visible); });
    ui = Controls(launcher.get());
    return *launcher;
  }
  void TearDown() override { EXPECT_TRUE(boxes.seen.empty()) << "unexpected message box"; }

  desktop::Integration* desktop = nullptr;  // the next host's
  bool tray_available = true;               // the next host's desktop shows tray icons
  GnomeSettings gnome;                      // what the next host's GNOME says
};

// The launcher's button that reads `text`, as a user finds it.
inline QPushButton* button(Launcher& l, const QString& text) {
  for (auto* b : l.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// Two screens, the second scaled, so the display list has real work to do.
inline const char* const TWO_SCREENS = R"({"screens": [
    {"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "HDMI-2", "x": 1920, "y": 0, "width": 1365, "height": 767, "logicalDpi": 96, "logicalBaseDpi": 96,
     "dpr": 1.5}]})";

// The main of a launcher test program, on the offscreen platform with
// `screens` (its configuration's JSON; sizes are those windows see).
inline int run_launcher_tests(int argc, char** argv, const char* screens_json = TWO_SCREENS) {
  TempDir config("lumarch-offscreen");
  const std::filesystem::path screens = config.path / "screens.json";
  spit(screens, screens_json);
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.c_str());
  QApplication app(argc, argv);
  install_application_style(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace lumarch::testing
