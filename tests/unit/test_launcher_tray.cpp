// The launcher's tray icon and its ways out: a save shows or hides the icon,
// Run in background hides the window, the buttons and closing the window ask
// for a session or the end of the program, and a desktop without a tray is
// told so.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/launcher_rig.hpp"

namespace fs = std::filesystem;
using namespace lumarch;
using lumarch::testing::button;
using lumarch::testing::LauncherTest;

TEST_F(LauncherTest, SaveShowsOrHidesTheTrayIcon) {
  Launcher& l = open(true);
  for (bool shown : {false, true, false}) {
    ui.tray_icon->setChecked(shown);
    ASSERT_TRUE(l.save());
    EXPECT_EQ(host->tray()->isVisible(), shown);
  }
}

TEST_F(LauncherTest, RunInBackgroundSavesThenHidesWindowAndTray) {
  Launcher& l = open(true);
  l.show();
  ASSERT_TRUE(host->tray()->isVisible());
  ui.tray_icon->setChecked(false);
  button(l, "Run in background")->click();
  EXPECT_FALSE(l.isVisible());
  EXPECT_FALSE(host->tray()->isVisible());
  EXPECT_FALSE(Settings(prefs_path).preferences().show_tray_icon);
  EXPECT_EQ(host->quits, 0);
}

TEST_F(LauncherTest, ButtonsAndClosingReachTheHost) {
  Launcher& l = open(false);
  button(l, "Watch now")->click();
  button(l, "Window preview")->click();
  EXPECT_EQ(host->starts, std::vector<bool>({false, true}));
  EXPECT_EQ(host->quits, 0);

  button(l, "Save preferences")->click();
  EXPECT_TRUE(fs::exists(prefs_path));
  EXPECT_TRUE(ui.status->text().startsWith("Saved. "));

  button(l, "Quit Lumarch")->click();
  EXPECT_EQ(host->quits, 1);
  l.show();
  EXPECT_TRUE(l.close());
  EXPECT_EQ(host->quits, 2);
  EXPECT_EQ(host->starts.size(), 2u);
}

// Where the desktop shows no tray icons (stock GNOME), the launcher says so
// instead of offering an icon nobody will see.
TEST_F(LauncherTest, ADesktopWithoutATrayIsSaidSo) {
  tray_available = false;
  Launcher& l = open(false);
  EXPECT_FALSE(ui.tray_icon->isEnabled());
  bool said = false;
  for (QLabel* label : l.findChildren<QLabel*>())
    said = said || label->text().contains("shows no tray icons");
  EXPECT_TRUE(said);
}

int main(int argc, char** argv) {
  return lumarch::testing::run_launcher_tests(argc, argv);
}
