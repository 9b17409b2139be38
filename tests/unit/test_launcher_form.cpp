// The launcher's page and its preferences form: what the page holds and in
// which order, the controls' set-up, the display list, loading and saving every
// control, the status line, a save that fails, and the wheel over the form.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/package.hpp"
#include "support/files.hpp"
#include "support/launcher_rig.hpp"

namespace fs = std::filesystem;
using namespace lumarch;
using lumarch::testing::button;
using lumarch::testing::LauncherTest;
using lumarch::testing::PLAYABLE_EDITION;
using lumarch::testing::slurp;
using lumarch::testing::spit;
using lumarch::testing::WATCH_EDITION;

namespace {

// What a save is expected to append to "Saved. " while the host's idle state is a default
// IdleState. Once a state is supported, the expected text is its own description instead, as the
// second case of the status-line test shows.
const QString UNAVAILABLE = QStringLiteral("Automatic idle detection is unavailable here. Use Watch now.");

// A label or button with its object name and text; another widget by its name.
QString describe_widget(QWidget* w) {
  const QString name = w->objectName();
  if (name == "status") return "status";  // its text is the state's
  const QString style = name.isEmpty() ? QString() : "#" + name;
  // Check boxes, combo boxes, sliders and the like pass both casts and are listed by object name
  // only, so their texts need checks of their own. A widget with neither text nor name still shows
  // up, under its class name, rather than as an empty line.
  if (auto* label = qobject_cast<QLabel*>(w)) return "label" + style + " " + label->text();
  if (auto* b = qobject_cast<QPushButton*>(w)) return "button" + style + " " + b->text();
  return name.isEmpty() ? QString(w->metaObject()->className()) : name;
}

// The page from top to bottom, one line per item of the column.
QStringList describe_column(const Launcher& l) {
  QStringList out;
  // Emits exactly one line per layout item, so an index into the returned list is also an index
  // into the column; the update panel test relies on that. The form is recognised by its pointer,
  // not its type, and an item of an unexpected kind becomes "?", which makes the comparison fail
  // instead of being passed over.
  for (int i = 0; i < l.column()->count(); ++i) {
    QLayoutItem* item = l.column()->itemAt(i);
    if (item->widget()) {
      out << describe_widget(item->widget());
    } else if (item->layout() == l.form()) {
      out << "form";
    } else if (auto* row = qobject_cast<QHBoxLayout*>(item->layout())) {
      QStringList parts;
      // Precondition: such a row holds widgets only. For a spacer or a nested layout widget()
      // returns null, and describe_widget reads the object name straight away.
      for (int j = 0; j < row->count(); ++j) parts << describe_widget(row->itemAt(j)->widget());
      out << "row: " + parts.join(" | ");
    } else if (item->spacerItem()) {
      out << "stretch";
    } else {
      out << "?";
    }
  }
  return out;
}

// The form's rows a user can see, as "label: field".
QStringList describe_form(const Launcher& l) {
  QStringList out;
  QFormLayout* form = l.form();
  for (int row = 0; row < form->rowCount(); ++row) {
    // The watch edition is expected to list no music, effects or muted row, so rows that exist but
    // are hidden have to be left out here.
    if (!form->isRowVisible(row)) continue;
    QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
    QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
    if (!field) field = form->itemAt(row, QFormLayout::SpanningRole);
    // A row with no label item and one whose label is empty read the same, for example ": muted".
    // A label item that does exist must hold a QLabel, because the result of the cast is used
    // unchecked.
    const QString label_text = label ? qobject_cast<QLabel*>(label->widget())->text() : QString();
    QWidget* w = field->widget();
    out << label_text + ": " + describe_widget(w);
  }
  return out;
}

// One notch of the wheel as the window system delivers it: to the window, spontaneous, so the
// application itself picks the widget under the pointer, applies the focus policies and passes
// an ignored turn on to the parents (it does none of that for a wheel event an application sends,
// and sendEvent would mark this one so). Positive notches turn away from the user (up).
void turn_wheel(QWidget* over, int notches) {
  QWidget* window = over->window();
  // The event goes to the window, so the point is in window coordinates, and the application finds
  // the control again from that point alone. The control's centre must therefore be scrolled into
  // view first; otherwise the turn would land on whatever else is there.
  const QPointF at = over->mapTo(window, over->rect().center());
  // Qt counts wheel angles in eighths of a degree, and a usual notch is 15 degrees, hence 120.
  // With notches = -1 the angle is -120, which moves a page towards its end and its scroll bar's
  // value up.
  QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // This helper comes with Qt Test and works on any event, despite its name. The flag has to be
  // set before notify(), which delivers the event without resetting it. windowHandle() is null
  // until the window has been created natively, so callers show the window first.
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::instance()->notify(window->windowHandle(), &wheel);
}

}  // namespace

// Compares the complete page and form as text, so an item added, dropped, moved, renamed or
// reworded fails here and the expected lists must change with it. Only the status line's wording
// is left out; another test covers it. Both lists are joined with line breaks so that a failure
// prints as a readable difference of lines.
TEST_F(LauncherTest, PageHoldsEveryItemInOrderForBothEditions) {
  const QString version = QString::fromUtf8(VERSION);
  // The common start of both footers; each case appends its edition's name, a dot and the version.
  // The version is taken from VERSION, so a new number needs no edit in the expected text.
  const QString footer =
      "label#note Dark, moving visuals designed with OLED displays in mind.\n"
      "No screensaver guarantees protection from burn-in.\n";
  const QString pause_note =
      "Pause controls fade away when left unattended. Your existing display sleep and "
      "lock settings stay in charge.";
  struct Case {
    bool playable;
    QStringList column;
    QStringList form;
  };
  const Case cases[] = {
      {true,
       {"label#eyebrow Vuvazadizov Ozuza Zo Screensaver", "label#title Lumarch",
        "label Your screen has a night shift.\nWatch the fleet evolve. Press Space to take the helm.",
        "row: button#primary Watch now | button#preview Window preview", "form",
        "label#note Sound starts only when you take control. " + pause_note, "status",
        "button#save Save preferences", "button#background Run in background", "button#quit Quit Lumarch",
        "update_panel", footer + PLAYABLE_EDITION + " · " + version, "stretch"},
       {"Display: display", "Frame-rate limit: fps", "Visual intensity: intensity", "Music volume: music",
        "Effects volume: effects", ": muted", "Screensaver: idle", ": mouse_exit", ": click_exit",
        ": key_exit",
        ": label#note Exit controls apply while watching fullscreen.\nSpace enters play; Esc opens the pause "
        "menu.",
        "Idle delay: delay", "Background: tray_icon", ": start_at_login",
        ": label#note Run in background to keep automatic mode ready.\nOpen Lumarch again to return to these "
        "settings, even with the icon hidden."}},
      {false,
       {"label#eyebrow Vuvazadizov Ozuza Zo Screensaver", "label#title Lumarch",
        "label Your screen has a night shift.\nThe complete autonomous battle. Free to watch.",
        "row: button#primary Watch now | button#preview Window preview", "form",
        "label#note Skyreach is the optional playable edition, with mouse steering, boost, music and "
        "effects. " +
            pause_note,
        "status", "button#save Save preferences", "button#background Run in background",
        "button#quit Quit Lumarch", "update_panel", footer + WATCH_EDITION + " · " + version, "stretch"},
       {"Display: display", "Frame-rate limit: fps", "Visual intensity: intensity", "Screensaver: idle",
        ": mouse_exit", ": click_exit", ": key_exit",
        ": label#note Exit controls apply while watching fullscreen.\nSpace or Esc opens the pause menu.",
        "Idle delay: delay", "Background: tray_icon", ": start_at_login",
        ": label#note Run in background to keep automatic mode ready.\nOpen Lumarch again to return to these "
        "settings, even with the icon hidden."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playable ? "playable" : "watch");
    Launcher& l = open(c.playable);
    EXPECT_EQ(describe_column(l).join("\n").toStdString(), c.column.join("\n").toStdString());
    EXPECT_EQ(describe_form(l).join("\n").toStdString(), c.form.join("\n").toStdString());
    // The sound controls are absent from the watch edition's page, not merely empty.
    for (QWidget* sound : std::initializer_list<QWidget*>{ui.music, ui.effects, ui.muted})
      EXPECT_EQ(sound->isVisibleTo(&l), c.playable);
    // The line has to take whole sentences, such as a load error with the parser's details, so it
    // must be able to break.
    EXPECT_TRUE(ui.status->wordWrap());
  }
}

TEST_F(LauncherTest, WindowAndControlsAreSetUpAsDescribed) {
  Launcher& l = open(true);
  EXPECT_EQ(l.windowTitle(), "Lumarch");
  EXPECT_FALSE(l.windowIcon().isNull());
  EXPECT_EQ(l.minimumSize(), QSize(460, 540));
  // This size holds only on a screen with room for the window and its frame; test_launcher_fit.cpp
  // covers the screens where it opens smaller.
  EXPECT_EQ(l.size(), QSize(690, 760));

  // Texts and data are checked separately because the data is the value that gets saved. The order
  // matters as well: other tests choose by position, index 0 standing for 30 and index 3 for 120.
  QStringList fps_texts;
  QList<int> fps_values;
  for (int i = 0; i < ui.fps->count(); ++i) {
    fps_texts << ui.fps->itemText(i);
    fps_values << ui.fps->itemData(i).toInt();
  }
  EXPECT_EQ(fps_texts, QStringList({"30 fps", "60 fps", "90 fps", "120 fps"}));
  EXPECT_EQ(fps_values, QList<int>({30, 60, 90, 120}));

  // A spin box clamps setValue() to its range without complaint. Delays set elsewhere in the
  // launcher tests, from 100 up to the maximum of 7200, arrive unchanged only while they lie
  // within these limits.
  EXPECT_EQ(ui.delay->minimum(), 30);
  EXPECT_EQ(ui.delay->maximum(), 7200);
  EXPECT_EQ(ui.delay->suffix(), " seconds");
  // Intensity never goes below 15 %, the volumes reach silence.
  for (auto [s, minimum] : {std::pair{ui.intensity, 15}, {ui.music, 0}, {ui.effects, 0}}) {
    EXPECT_EQ(s->orientation(), Qt::Horizontal);
    EXPECT_EQ(s->minimum(), minimum);
    EXPECT_EQ(s->maximum(), 100);
  }

  // The page test sees check boxes by object name only, so this table is where their wording is
  // held.
  const std::pair<QCheckBox*, QString> boxes[] = {
      {ui.muted, "Mute music and effects"},
      {ui.idle, "Start automatically while I’m away"},
      {ui.mouse_exit, "Exit screensaver when the mouse moves"},
      {ui.click_exit, "Exit on mouse buttons or scrolling"},
      {ui.key_exit, "Exit on keys other than Space and Esc"},
      {ui.tray_icon, "Show system tray icon"},
      {ui.start_at_login, "Start Lumarch when I log in"},
  };
  for (const auto& [box, text] : boxes) EXPECT_EQ(box->text().toStdString(), text.toStdString());
}

TEST_F(LauncherTest, UpdatePanelSlotSitsBetweenQuitAndFooter) {
  Launcher& l = open(true);
  const QStringList page = describe_column(l);
  const int at = page.indexOf("update_panel");
  // Stops the test when the panel is missing (-1) or comes first (0), since the entry before it is
  // read below.
  ASSERT_GT(at, 0);
  EXPECT_EQ(at, l.update_panel_index());
  EXPECT_EQ(page[at - 1], "button#quit Quit Lumarch");
  EXPECT_TRUE(page[at + 1].contains("OLED")) << page[at + 1].toStdString();
}

TEST_F(LauncherTest, DisplayListNamesEveryScreenWithItsPixelSize) {
  open(true);
  QStringList texts, data;
  // Two fixed entries come before the screens, so screen n sits at index n + 1: DP-1 at 2 and
  // HDMI-2 at 3. Other tests select by these positions. A key has four parts divided by bars, of
  // which these test screens fill only the first.
  for (int i = 0; i < ui.display->count(); ++i) {
    texts << ui.display->itemText(i);
    data << ui.display->itemData(i).toString();
  }
  // The second screen is 1365 × 767 at 1.5: 2047.5 and 1150.5 round to even.
  EXPECT_EQ(texts.join("\n").toStdString(),
            "Primary display\nAll displays\n1. DP-1 — 1920 × 1080\n2. HDMI-2 — 2048 × 1150");
  EXPECT_EQ(data, QStringList({"primary", "all", "screen:DP-1|||", "screen:HDMI-2|||"}));
}

TEST_F(LauncherTest, StoredDisplayIsSelectedAndAMissingScreenFallsBackToPrimary) {
  struct Case {
    std::string stored;
    int index;
    std::string saved;
  };
  const Case cases[] = {
      {"primary", 0, "primary"},
      {"all", 1, "all"},
      {"screen:HDMI-2|||", 3, "screen:HDMI-2|||"},
      {"screen:DP-9|Acme|Unplugged|42", 0, "primary"},  // chosen screen disconnected
      {"screen:HDMI-2", 0, "primary"},                  // a key must match whole, not by prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The file has to exist before open(), since the form takes its first values from it. It holds
    // just the one key; whatever else is missing gets its default.
    spit(prefs_path, nlohmann::json{{"display", c.stored}}.dump());
    Launcher& l = open(true);
    EXPECT_EQ(ui.display->currentIndex(), c.index);
    // Saving writes what the form shows, not what was read. After a fallback the stored key is
    // therefore replaced: "screen:DP-9|Acme|Unplugged|42" comes back as "primary".
    ASSERT_TRUE(l.save());
    EXPECT_EQ(Settings(prefs_path).preferences().display, c.saved);
  }
}

// Rebuilding the list must neither add the entries a second time (the count stays 4) nor lose a
// choice that is not saved yet. The store still says "primary" because refreshing does not save.
TEST_F(LauncherTest, RefreshKeepsTheChoiceOnScreenOverTheStoredOne) {
  Launcher& l = open(true);
  ui.display->setCurrentIndex(3);
  l.refresh_displays();
  EXPECT_EQ(ui.display->count(), 4);
  EXPECT_EQ(ui.display->currentData().toString(), "screen:HDMI-2|||");
  EXPECT_EQ(host->settings().preferences().display, "primary");
}

TEST_F(LauncherTest, SlidersRoundHalvesToEvenAndSaveWholePercents) {
  struct Case {
    double stored;
    int shown;
    double saved;
  };
  // 0.125 and 0.625 tell the rounding apart: 12.5 and 62.5 go down to the even 12 and 62, where
  // rounding halves up would give 13 and 63. 0.875 is 87.5 and goes up to the even 88, which rules
  // out plain truncation. The last case is stored as a JSON integer and must load too.
  const Case cases[] = {
      {0.655, 66, 0.66}, {0.125, 12, 0.12}, {0.625, 62, 0.62},
      {0.875, 88, 0.88}, {0.004, 0, 0.0},   {1, 100, 1.0},
  };
  // The watch edition hides both sliders but still loads and saves them, so saving there must not
  // lose or reset the volumes.
  for (bool playable : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(playable ? "playable " : "watch ") + std::to_string(c.stored));
      spit(prefs_path, nlohmann::json{{"music_volume", c.stored}, {"effects_volume", c.stored}}.dump());
      Launcher& l = open(playable);
      EXPECT_EQ(ui.music->value(), c.shown);
      EXPECT_EQ(ui.effects->value(), c.shown);
      ASSERT_TRUE(l.save());
      const Preferences saved = Settings(prefs_path).preferences();
      EXPECT_EQ(saved.music_volume.value, c.saved);
      EXPECT_EQ(saved.effects_volume.value, c.saved);
    }
  }
}

TEST_F(LauncherTest, LoadAndSaveRoundTripEveryControl) {
  // Written once, before the loop: the second pass loads what the first one saved. Its volume of
  // 0.66 must show as 66 and be written as 0.66 again, which proves that repeated saves do not
  // drift. Most values differ from the defaults, so a control that failed to load would be
  // noticed.
  spit(prefs_path, R"({"idle_enabled": true, "show_tray_icon": false, "idle_seconds": 300,
    "display": "all", "fps": 90, "intensity": 0.15, "music_volume": 0.655, "effects_volume": 0.2,
    "muted": true, "exit_on_mouse_move": false, "exit_on_mouse_button": false, "exit_on_key": false,
    "pause_fade_seconds": 100})");
  for (bool playable : {true, false}) {
    SCOPED_TRACE(playable ? "playable" : "watch");
    Launcher& l = open(playable);
    EXPECT_EQ(ui.display->currentData().toString(), "all");
    EXPECT_EQ(ui.fps->currentData().toInt(), 90);
    EXPECT_EQ(ui.intensity->value(), 15);
    EXPECT_EQ(ui.intensity->minimum(), 15);
    EXPECT_EQ(ui.music->value(), 66);
    EXPECT_EQ(ui.effects->value(), 20);
    EXPECT_TRUE(ui.muted->isChecked());
    EXPECT_TRUE(ui.idle->isChecked());
    EXPECT_FALSE(ui.mouse_exit->isChecked());
    EXPECT_FALSE(ui.click_exit->isChecked());
    EXPECT_FALSE(ui.key_exit->isChecked());
    EXPECT_EQ(ui.delay->value(), 300);
    EXPECT_FALSE(ui.tray_icon->isChecked());

    ASSERT_TRUE(l.save());
    // Only the rounding of the volume changes; the key without a control keeps its value.
    EXPECT_EQ(slurp(prefs_path), R"({
  "schema_version": 1,
  "idle_enabled": true,
  "show_tray_icon": false,
  "idle_seconds": 300,
  "display": "all",
  "fps": 90,
  "intensity": 0.15,
  "music_volume": 0.66,
  "effects_volume": 0.2,
  "muted": true,
  "exit_on_mouse_move": false,
  "exit_on_mouse_button": false,
  "exit_on_key": false,
  "pause_fade_seconds": 100,
  "start_at_login": true
}
)");
  }
}

TEST_F(LauncherTest, SaveWritesWhatTheUserChangedAndReloadFollowsTheStore) {
  Launcher& l = open(true);
  ui.display->setCurrentIndex(2);
  ui.fps->setCurrentIndex(3);
  ui.intensity->setValue(100);
  ui.music->setValue(0);
  ui.effects->setValue(37);
  ui.muted->setChecked(true);
  ui.idle->setChecked(true);
  ui.mouse_exit->setChecked(false);
  ui.click_exit->setChecked(false);
  ui.key_exit->setChecked(false);
  ui.delay->setValue(7200);
  ASSERT_TRUE(l.save());

  // Starts from the defaults and sets only what the form was told to change. The comparison thus
  // also proves that fields left alone, such as the tray icon and the pause fade, keep their
  // values.
  Preferences expected;
  expected.display = "screen:DP-1|||";
  expected.fps = 120;
  expected.intensity = Real{1.0};
  expected.music_volume = Real{0.0};
  expected.effects_volume = Real{0.37};
  expected.muted = true;
  expected.idle_enabled = true;
  expected.exit_on_mouse_move = expected.exit_on_mouse_button = expected.exit_on_key = false;
  expected.idle_seconds = 7200;
  // Reads the file afresh and then asks the running host, since a save has to reach both.
  EXPECT_EQ(Settings(prefs_path).preferences(), expected);
  EXPECT_EQ(host->settings().preferences(), expected);

  // Shown again after something else saved the store: the form follows it.
  Preferences other;
  other.fps = 30;
  other.music_volume = Real{0.5};
  host->settings().save(other);
  // The store was changed behind the form's back, and load() brings the form into line. The mute
  // box was ticked above and is not set in this store, so its clearing shows that fields at their
  // default are loaded too.
  l.load();
  EXPECT_EQ(ui.fps->currentData().toInt(), 30);
  EXPECT_EQ(ui.music->value(), 50);
  EXPECT_FALSE(ui.muted->isChecked());
}

TEST_F(LauncherTest, StatusLineTellsLoadErrorsAndSaveResults) {
  open(true);
  EXPECT_EQ(ui.status->text(), "Preferences are stored for your user account. Battles reset when you exit.");

  spit(prefs_path, "{ not json");
  Launcher& l = open(true);
  ASSERT_TRUE(host->settings().error());
  // Only the fixed beginning is compared, because what follows depends on the cause of the
  // failure. The status line must then show the whole sentence unchanged.
  EXPECT_TRUE(host->settings().error()->starts_with("Could not read preferences; using defaults. "));
  EXPECT_EQ(ui.status->text().toStdString(), *host->settings().error());

  struct Case {
    IdleState idle;
    QString status;
  };
  IdleState gnome;
  gnome.supported = true;
  gnome.description = "Automatic idle detection is available (GNOME).";
  const Case cases[] = {
      {IdleState{}, "Saved. " + UNAVAILABLE},
      {gnome, "Saved. Automatic idle detection is available (GNOME)."},
  };
  for (const Case& c : cases) {
    // The state is replaced while the launcher stays open, so save() has to ask the host anew each
    // time rather than reuse what it saw on opening.
    host->idle = c.idle;
    ASSERT_TRUE(l.save());
    EXPECT_EQ(ui.status->text().toStdString(), c.status.toStdString());
  }
  // The unreadable file has been replaced by a valid one, so a successful save must also clear the
  // earlier load error.
  EXPECT_FALSE(host->settings().error());
}

TEST_F(LauncherTest, FailedSaveWarnsAndChangesNothing) {
  // A path under a regular file fails even for root, who ignores permissions.
  const fs::path blocker = dir.path / "not-a-folder";
  spit(blocker, "keep me");
  Launcher& l = open(true, blocker / "settings.json");
  l.show();
  const QString status_before = ui.status->text();
  const Preferences before = host->settings().preferences();
  ui.tray_icon->setChecked(false);
  ui.fps->setCurrentIndex(0);

  EXPECT_FALSE(l.save());
  // Fatal on a mismatch, because the first entry is read next.
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "Could not save");
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  // The system's wording for a path that leads through a regular file, passed on so that the user
  // learns the cause.
  EXPECT_TRUE(boxes.seen[0].text.contains("Not a directory")) << boxes.seen[0].text.toStdString();

  // Run in background keeps the window when its save fails.
  l.to_tray();
  // The second box shows that to_tray() tried a save of its own. Hiding the window regardless
  // would take the unsaved edits out of the user's sight.
  EXPECT_EQ(boxes.seen.size(), 2u);
  EXPECT_TRUE(l.isVisible());

  EXPECT_EQ(ui.status->text(), status_before);
  EXPECT_EQ(host->settings().preferences(), before);
  // The box is unticked, yet the tray icon stays: a preference takes effect only once it has been
  // saved.
  EXPECT_TRUE(host->tray()->isVisible());
  EXPECT_FALSE(ui.tray_icon->isChecked());  // the user's edits stay in the form
  EXPECT_EQ(ui.fps->currentData().toInt(), 30);
  EXPECT_EQ(slurp(blocker), "keep me");
  // The blocking file must be the folder's only entry, so a failed save leaves no temporary file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  boxes.seen.clear();
}

TEST_F(LauncherTest, WheelScrollsThePageUnlessTheControlUnderThePointerHasFocus) {
  Launcher& l = open(true);
  l.resize(l.minimumSize());  // far shorter than the page, so the page scrolls
  l.show();
  // A widget gets keyboard focus only in an active window; without this wait the focus checks
  // below could fail for reasons unrelated to the wheel.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&l));
  auto* scroll = qobject_cast<QScrollArea*>(l.centralWidget());
  ASSERT_TRUE(scroll);
  QScrollBar* bar = scroll->verticalScrollBar();

  struct Case {
    const char* name;
    QWidget* control;
    std::function<int()> value;
  };
  // Every value starts in the middle of its range, where a turn either way would change it.
  ui.display->setCurrentIndex(1);
  ui.fps->setCurrentIndex(1);
  for (QSlider* s : {ui.intensity, ui.music, ui.effects}) s->setValue(50);
  ui.delay->setValue(120);
  const Case cases[] = {
      {"display list", ui.display, [&] { return ui.display->currentIndex(); }},
      {"frame-rate list", ui.fps, [&] { return ui.fps->currentIndex(); }},
      {"intensity slider", ui.intensity, [&] { return ui.intensity->value(); }},
      {"music slider", ui.music, [&] { return ui.music->value(); }},
      {"effects slider", ui.effects, [&] { return ui.effects->value(); }},
      {"idle delay box", ui.delay, [&] { return ui.delay->value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In later rounds the previous control still has the focus, and on the first the window may
    // have given it to one by itself. The first half of each round needs the control unfocused.
    button(l, "Save preferences")->setFocus();  // somewhere else on the page
    QApplication::processEvents();
    scroll->ensureWidgetVisible(c.control);
    QApplication::processEvents();
    // Towards the end of the page unless it is already there.
    const int notches = bar->value() < bar->maximum() ? -1 : 1;
    const int page_before = bar->value();
    const int value_before = c.value();

    turn_wheel(c.control, notches);
    EXPECT_EQ(c.value(), value_before) << "an unfocused control took the wheel";
    EXPECT_FALSE(c.control->hasFocus()) << "the wheel gave the control focus";
    const int scrolled = bar->value() - page_before;
    EXPECT_TRUE(notches < 0 ? scrolled > 0 : scrolled < 0) << "the page scrolled by " << scrolled;

    // Focused (by a click or the keyboard), the control takes the wheel and the page stays.
    scroll->ensureWidgetVisible(c.control);
    // The first turn may have moved the control out of view, hence the second scroll to it. Page
    // position is read only after the events are processed, so movement caused by scrolling or
    // focusing is not put down to the wheel.
    c.control->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(c.control->hasFocus());
    const int page_focused = bar->value();
    // The same turn as before, so focus is the only difference. A list at index 1, for instance,
    // moves to 2 on a turn down and to 0 on a turn up.
    turn_wheel(c.control, notches);
    EXPECT_NE(c.value(), value_before) << "the focused control ignored the wheel";
    EXPECT_EQ(bar->value(), page_focused);
  }
}

int main(int argc, char** argv) {
  // No screens are passed, so the rig's own set applies. The display tests depend on it: DP-1
  // first, then HDMI-2 at a scale of 1.5.
  return lumarch::testing::run_launcher_tests(argc, argv);
}
