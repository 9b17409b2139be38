// The launcher and the desktop it runs on: the start at log-in through the
// installation's desktop integration, and what GNOME's own blank screen leaves
// of a battle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <stdexcept>

#include "support/launcher_rig.hpp"

namespace fs = std::filesystem;
using namespace lumarch;
using lumarch::testing::LauncherTest;

namespace {

// The desktop's side of the start at log-in, scripted: it holds what it was
// last told, or refuses with the sentence the real one would give.
struct ScriptedDesktop : desktop::Integration {
  bool on = false;
  std::optional<std::string> refusal;
  std::string ensure_menu_entry() override { return ""; }
  bool starts_at_login() override { return on; }
  void set_start_at_login(bool wanted) override {
    if (refusal) throw std::runtime_error(*refusal);
    on = wanted;
  }
  std::vector<std::string> uninstall() override { return {}; }
};

}  // namespace

TEST_F(LauncherTest, StartAtLoginFollowsTheSavedChoiceAndARefusalSaysWhy) {
  // A build that is no installed package has nothing to start at log-in.
  open(false);
  EXPECT_FALSE(ui.start_at_login->isEnabled());

  ScriptedDesktop d;
  desktop = &d;
  Launcher& l = open(false);
  l.show();
  EXPECT_TRUE(ui.start_at_login->isEnabled());
  EXPECT_TRUE(ui.start_at_login->isChecked()) << "on unless the user turns it off";
  ASSERT_TRUE(l.save());
  EXPECT_TRUE(d.on);
  EXPECT_TRUE(Settings(prefs_path).preferences().start_at_login);

  ui.start_at_login->setChecked(false);
  ASSERT_TRUE(l.save());
  EXPECT_FALSE(d.on);
  EXPECT_FALSE(Settings(prefs_path).preferences().start_at_login);

  // Refused: the box and the file say what the desktop holds, the status line why.
  const std::string refusal =
      "Lumarch cannot start when you log in: /home/ana/.config/autostart: Read-only file system";
  d.refusal = refusal;
  ui.start_at_login->setChecked(true);
  ui.fps->setCurrentIndex(0);
  ASSERT_TRUE(l.save());
  EXPECT_FALSE(ui.start_at_login->isChecked());
  EXPECT_FALSE(Settings(prefs_path).preferences().start_at_login);
  EXPECT_EQ(Settings(prefs_path).preferences().fps, 30) << "the rest is saved";
  EXPECT_EQ(ui.status->text().toStdString(), refusal + " Your other preferences are saved.");

  // The new row, right under the tray icon's, for a look.
  d.refusal.reset();
  ui.start_at_login->setChecked(true);
  ASSERT_TRUE(l.save());
  fs::create_directories(LUMARCH_SCREENSHOT_DIR);
  l.findChild<QScrollArea*>()->ensureWidgetVisible(ui.start_at_login, 0, 260);
  QApplication::processEvents();
  l.grab().save(QString(LUMARCH_SCREENSHOT_DIR) + "/launcher-start-at-login.png");
}

// Next to "Idle delay": when GNOME's own blank screen comes, what the user will
// see of a battle, and what to change; nothing where GNOME says nothing.
TEST_F(LauncherTest, SaysWhenGnomesOwnBlankScreenComes) {
  struct Case {
    GnomeSettings gnome;
    int delay;
    std::vector<QString> says;  // empty: no line at all
  };
  const Case cases[] = {
      {{300, true},
       120,
       {"GNOME blanks and locks the screen after 5 minutes", "about 3 minutes",
        "Screen Blank in GNOME’s Settings"}},
      {{300, false}, 240, {"GNOME blanks the screen after 5 minutes", "about 1 minute"}},
      {{300, true}, 300, {"no battle will show", "shorter than 5 minutes"}},
      {{90, true}, 600, {"after 90 seconds", "no battle will show"}},
      {{0, true}, 120, {}},  // GNOME never blanks
      {{}, 120, {}},         // no GNOME
  };
  for (const Case& c : cases) {
    gnome = c.gnome;
    Launcher& l = open(false);
    ui.delay->setValue(c.delay);
    const QLabel* line = l.gnome_delay_note();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->objectName(), "note") << "styled as the other notes";
    SCOPED_TRACE(line->text().toStdString());
    EXPECT_EQ(line->isVisibleTo(&l), !c.says.empty());
    for (const QString& part : c.says) EXPECT_TRUE(line->text().contains(part)) << part.toStdString();
  }
  // It follows the delay as the user types it.
  gnome = {300, true};
  Launcher& l = open(false);
  ui.delay->setValue(100);
  const QString before = l.gnome_delay_note()->text();
  ui.delay->setValue(400);
  EXPECT_NE(l.gnome_delay_note()->text(), before);
  EXPECT_TRUE(l.gnome_delay_note()->text().contains("no battle will show"));
}

int main(int argc, char** argv) {
  return lumarch::testing::run_launcher_tests(argc, argv);
}
