// The launcher and the desktop it runs on: the start at log-in through the
// installation's desktop integration, and what GNOME's own blank screen leaves
// of a battle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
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
  std::string note;  // what turning it on says (the other edition's start removed)
  std::string set_start_at_login(bool wanted) override {
    if (refusal) throw std::runtime_error(*refusal);
    on = wanted;
    return wanted ? note : "";
  }
  std::vector<std::string> uninstall() override { return {}; }
};

// A desktop with a screen saver of its own that Lumarch can be (Windows').
struct ScreenSaverDesktop : ScriptedDesktop {
  bool taken = false;
  std::optional<std::string> screen_saver_refusal;
  desktop::SystemScreenSaver kind = desktop::SystemScreenSaver::Windows;
  desktop::SystemScreenSaver system_screen_saver() const override { return kind; }
  bool is_system_screen_saver() override { return taken; }
  void use_as_system_screen_saver() override {
    if (screen_saver_refusal) throw std::runtime_error(*screen_saver_refusal);
    taken = true;
  }
};

}  // namespace

// "Use as Windows screen saver" only where the desktop has one; it says how it
// relates to the automatic mode, and what happened.
TEST_F(LauncherTest, TheSystemsScreenSaverIsOfferedWhereThereIsOne) {
  ScriptedDesktop plain;
  desktop = &plain;
  EXPECT_EQ(open(false).findChild<QPushButton*>("system_screen_saver"), nullptr);

  ScreenSaverDesktop d;
  desktop = &d;
  Launcher& l = open(false);
  auto* use = l.findChild<QPushButton*>("system_screen_saver");
  // The note just below the button, styled as every note is.
  int row = -1;
  QFormLayout::ItemRole role{};
  l.form()->getWidgetPosition(use, &row, &role);
  QLayoutItem* below = l.form()->itemAt(row + 1, QFormLayout::FieldRole);
  auto* note = below ? qobject_cast<QLabel*>(below->widget()) : nullptr;
  ASSERT_TRUE(use && note);
  EXPECT_EQ(note->objectName(), "note");
  EXPECT_EQ(use->text(), "Use as Windows screen saver");
  EXPECT_TRUE(note->text().contains("Leave “Start automatically while I’m away” off")) << note->text().toStdString();
  EXPECT_TRUE(note->text().startsWith("Windows then starts the battle"));

  d.screen_saver_refusal = "Lumarch cannot become the Windows screen saver: Access is denied.";
  use->click();
  EXPECT_EQ(ui.status->text().toStdString(), *d.screen_saver_refusal);
  EXPECT_FALSE(d.taken);

  d.screen_saver_refusal.reset();
  use->click();
  EXPECT_TRUE(d.taken);
  EXPECT_TRUE(ui.status->text().startsWith("Lumarch is now your Windows screen saver."));
  EXPECT_TRUE(note->text().startsWith("Lumarch is your Windows screen saver"));

  // xscreensaver's display modes, on the X11 desktops that use it.
  ScreenSaverDesktop xss;
  xss.kind = desktop::SystemScreenSaver::XScreenSaver;
  desktop = &xss;
  Launcher& x = open(false);
  auto* join = x.findChild<QPushButton*>("system_screen_saver");
  ASSERT_TRUE(join);
  EXPECT_EQ(join->text(), "Add to xscreensaver");
  join->click();
  EXPECT_TRUE(xss.taken);
  EXPECT_EQ(ui.status->text(), "Lumarch is now one of xscreensaver’s display modes. Choose it in xscreensaver’s settings.");
}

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
  // Taking the start at log-in over from the other edition is said in the status line.
  d.note = "Lumarch Skyreach no longer starts when you log in: one edition starts at a time.";
  ASSERT_TRUE(l.save());
  EXPECT_TRUE(ui.status->text().startsWith("Saved. " + QString::fromStdString(d.note) + " "))
      << ui.status->text().toStdString();
  d.note.clear();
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
