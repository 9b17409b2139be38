// Lumarch started at log-in as a desktop starts it: a test package in a fresh
// home on a private X server with a system tray; the launcher's "Start Lumarch
// when I log in" saved with real keys; then the autostart entry's Exec line run
// as a session would run it. The program comes up in the background, with no
// window and its icon in the tray.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <set>

#include "shell/desktop_integration.hpp"
#include "support/test_packages.hpp"
#include "support/x_display.hpp"
#include "support/x_tray.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using namespace lumarch::testing::x;

namespace {

const QString LAUNCHER = "^Lumarch$";

std::string text_of(const fs::path& p) {
  return fs::exists(p) ? slurp(p) : std::string();
}

}  // namespace

TEST(StartAtLogin, TheAutostartEntryStartsItInTheBackgroundWithItsTrayIcon) {
  start_xvfb(1024, 768);
  ASSERT_FALSE(display.isEmpty());
  XTray tray(display.toStdString());
  ASSERT_TRUE(tray.running());

  TempDir dir;
  const Package p = make_package(dir.path / "packages", "0.9.3-preview", LUMARCH_PROGRAM_CURRENT);
  const fs::path home = dir.path / "home", log = home / ".config" / "duskline" / "duskline.log",
                 login = home / ".config" / "autostart" / "lumarch-watch.desktop";
  // A session's environment: the home, the display; no session bus, so the tray is the X one.
  const auto session = [&](std::vector<std::string> command) {
    std::vector<std::string> all = {"/usr/bin/env",
                                    "HOME=" + home.string(),
                                    "XDG_DATA_HOME=",
                                    "XDG_CONFIG_HOME=",
                                    "DISPLAY=" + display.toStdString(),
                                    "QT_QPA_PLATFORM=xcb",
                                    "SDL_AUDIODRIVER=dummy",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    all.insert(all.end(), command.begin(), command.end());
    return Child(all, {}, dir.path / "output");
  };

  // The first start, from the menu: the launcher, and Save with the box as it comes (on).
  {
    Child first = session({(p.install / "Lumarch-Watch").string()});
    ASSERT_TRUE(wait_until([] { return visible_windows(LAUNCHER) == 1; }, 30000)) << text_of(log);
    QThread::msleep(500);
    focus(LAUNCHER);
    QThread::msleep(300);
    // The chain ends with "Check for updates", "Quit Lumarch", "Run in background", "Save preferences".
    xdotool({"key", "--delay", "120", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"});
    ASSERT_TRUE(wait_until([&] { return fs::exists(login); }, 10000))
        << "no autostart entry; " << text_of(log);
    first.kill_now();
  }
  EXPECT_EQ(validated(login), "") << slurp(login);

  // The next log-in: the session runs the entry's Exec line.
  const std::string exec = exec_of(login);
  const std::string program = lumarch::desktop::exec_program(exec);
  EXPECT_EQ(program, (p.install / "Lumarch-Watch").string());
  EXPECT_EQ(exec.substr(exec.size() - std::string(" --resident").size()), " --resident");
  const std::size_t docked_before = tray.icons().size();  // the first start's icon, gone with it
  Child resident = session({program, "--resident"});
  ASSERT_TRUE(wait_until(
      [&] { return text_of(log).find("Background ready; tray icon visible") != std::string::npos; }, 30000))
      << text_of(log);
  ASSERT_TRUE(wait_until([&] { return tray.icons().size() > docked_before; }, 10000))
      << "no icon docked in the tray";
  const QString icon = QString::number(tray.icons().back());
  EXPECT_TRUE(x_tool("xprop", {"-id", icon, "_NET_WM_PID"}).endsWith(" " + QString::number(resident.pid)))
      << x_tool("xprop", {"-id", icon, "_NET_WM_PID"}).toStdString();
  EXPECT_EQ(visible_windows(LAUNCHER), 0) << "in the background: no window";

  // The tray as a person sees it: the icon drawn in its slot.
  QThread::msleep(800);
  const QImage shot = screenshot(0);
  keep(shot, "login-tray");
  const int left = 8 + 30 * static_cast<int>(docked_before);
  std::set<QRgb> colours;
  for (int y = 8; y < 32; ++y)
    for (int x = left; x < left + 24; ++x) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 8u) << "the icon is drawn";
  resident.kill_now();
  stop_xvfb();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
