// The launcher on the offscreen platform, with two fake screens (one at 1.5x)
// and a host that records what the window asks for through its signals.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/package.hpp"
#include "shell/launcher.hpp"
#include "shell/style_sheet.hpp"
#include "shell/update_ui.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using lumarch::testing::slurp;
using namespace lumarch;
using lumarch::testing::TempDir;

namespace {

const QString WATCH_EDITION = QStringLiteral("Stargaze — preview");
const QString PLAYABLE_EDITION = QStringLiteral("Skyreach — preview");
const QString UNAVAILABLE = QStringLiteral("Automatic idle detection is unavailable here. Use Watch now.");

void spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class FakeHost : public LauncherHost {
 public:
  FakeHost(bool playable, const fs::path& prefs)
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
  fs::path prefs_path = dir.path / "settings.json";
  std::unique_ptr<FakeHost> host;
  std::unique_ptr<Launcher> launcher;
  Controls ui;  // the controls of the window open() made last
  BoxWatcher boxes;

  Launcher& open(bool playable, std::optional<fs::path> path = std::nullopt) {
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

QPushButton* button(Launcher& l, const QString& text) {
  for (auto* b : l.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// A label or button with its object name and text; another widget by its name.
QString describe_widget(QWidget* w) {
  const QString name = w->objectName();
  if (name == "status") return "status";  // its text is the state's
  const QString style = name.isEmpty() ? QString() : "#" + name;
  if (auto* label = qobject_cast<QLabel*>(w)) return "label" + style + " " + label->text();
  if (auto* b = qobject_cast<QPushButton*>(w)) return "button" + style + " " + b->text();
  return name.isEmpty() ? QString(w->metaObject()->className()) : name;
}

// The page from top to bottom, one line per item of the column.
QStringList describe_column(const Launcher& l) {
  QStringList out;
  for (int i = 0; i < l.column()->count(); ++i) {
    QLayoutItem* item = l.column()->itemAt(i);
    if (item->widget()) {
      out << describe_widget(item->widget());
    } else if (item->layout() == l.form()) {
      out << "form";
    } else if (auto* row = qobject_cast<QHBoxLayout*>(item->layout())) {
      QStringList parts;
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
    if (!form->isRowVisible(row)) continue;
    QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
    QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
    if (!field) field = form->itemAt(row, QFormLayout::SpanningRole);
    const QString label_text = label ? qobject_cast<QLabel*>(label->widget())->text() : QString();
    QWidget* w = field->widget();
    out << label_text + ": " + describe_widget(w);
  }
  return out;
}

}  // namespace

TEST_F(LauncherTest, PageHoldsEveryItemInOrderForBothEditions) {
  const QString version = QString::fromUtf8(VERSION);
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
    EXPECT_TRUE(ui.status->wordWrap());
  }
}

TEST_F(LauncherTest, WindowAndControlsAreSetUpAsDescribed) {
  Launcher& l = open(true);
  EXPECT_EQ(l.windowTitle(), "Lumarch");
  EXPECT_FALSE(l.windowIcon().isNull());
  EXPECT_EQ(l.minimumSize(), QSize(460, 540));
  EXPECT_EQ(l.size(), QSize(690, 760));

  QStringList fps_texts;
  QList<int> fps_values;
  for (int i = 0; i < ui.fps->count(); ++i) {
    fps_texts << ui.fps->itemText(i);
    fps_values << ui.fps->itemData(i).toInt();
  }
  EXPECT_EQ(fps_texts, QStringList({"30 fps", "60 fps", "90 fps", "120 fps"}));
  EXPECT_EQ(fps_values, QList<int>({30, 60, 90, 120}));

  EXPECT_EQ(ui.delay->minimum(), 30);
  EXPECT_EQ(ui.delay->maximum(), 7200);
  EXPECT_EQ(ui.delay->suffix(), " seconds");
  // Intensity never goes below 15 %, the volumes reach silence.
  for (auto [s, minimum] : {std::pair{ui.intensity, 15}, {ui.music, 0}, {ui.effects, 0}}) {
    EXPECT_EQ(s->orientation(), Qt::Horizontal);
    EXPECT_EQ(s->minimum(), minimum);
    EXPECT_EQ(s->maximum(), 100);
  }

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
  ASSERT_GT(at, 0);
  EXPECT_EQ(at, l.update_panel_index());
  EXPECT_EQ(page[at - 1], "button#quit Quit Lumarch");
  EXPECT_TRUE(page[at + 1].contains("OLED")) << page[at + 1].toStdString();
}

TEST_F(LauncherTest, DisplayListNamesEveryScreenWithItsPixelSize) {
  open(true);
  QStringList texts, data;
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
    spit(prefs_path, nlohmann::json{{"display", c.stored}}.dump());
    Launcher& l = open(true);
    EXPECT_EQ(ui.display->currentIndex(), c.index);
    ASSERT_TRUE(l.save());
    EXPECT_EQ(Settings(prefs_path).preferences().display, c.saved);
  }
}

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
  const Case cases[] = {
      {0.655, 66, 0.66}, {0.125, 12, 0.12}, {0.625, 62, 0.62},
      {0.875, 88, 0.88}, {0.004, 0, 0.0},   {1, 100, 1.0},
  };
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
  EXPECT_EQ(Settings(prefs_path).preferences(), expected);
  EXPECT_EQ(host->settings().preferences(), expected);

  // Shown again after something else saved the store: the form follows it.
  Preferences other;
  other.fps = 30;
  other.music_volume = Real{0.5};
  host->settings().save(other);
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
    host->idle = c.idle;
    ASSERT_TRUE(l.save());
    EXPECT_EQ(ui.status->text().toStdString(), c.status.toStdString());
  }
  EXPECT_FALSE(host->settings().error());
}

TEST_F(LauncherTest, SaveShowsOrHidesTheTrayIcon) {
  Launcher& l = open(true);
  for (bool shown : {false, true, false}) {
    ui.tray_icon->setChecked(shown);
    ASSERT_TRUE(l.save());
    EXPECT_EQ(host->tray()->isVisible(), shown);
  }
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
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "Could not save");
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(boxes.seen[0].text.contains("Not a directory")) << boxes.seen[0].text.toStdString();

  // Run in background keeps the window when its save fails.
  l.to_tray();
  EXPECT_EQ(boxes.seen.size(), 2u);
  EXPECT_TRUE(l.isVisible());

  EXPECT_EQ(ui.status->text(), status_before);
  EXPECT_EQ(host->settings().preferences(), before);
  EXPECT_TRUE(host->tray()->isVisible());
  EXPECT_FALSE(ui.tray_icon->isChecked());  // the user's edits stay in the form
  EXPECT_EQ(ui.fps->currentData().toInt(), 30);
  EXPECT_EQ(slurp(blocker), "keep me");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
  boxes.seen.clear();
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

namespace {

// One notch of the wheel as the window system delivers it: to the window, spontaneous, so the
// application itself picks the widget under the pointer, applies the focus policies and passes
// an ignored turn on to the parents (it does none of that for a wheel event an application sends,
// and sendEvent would mark this one so). Positive notches turn away from the user (up).
void turn_wheel(QWidget* over, int notches) {
  QWidget* window = over->window();
  const QPointF at = over->mapTo(window, over->rect().center());
  QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::instance()->notify(window->windowHandle(), &wheel);
}

}  // namespace

TEST_F(LauncherTest, WheelScrollsThePageUnlessTheControlUnderThePointerHasFocus) {
  Launcher& l = open(true);
  l.resize(l.minimumSize());  // far shorter than the page, so the page scrolls
  l.show();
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
    c.control->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(c.control->hasFocus());
    const int page_focused = bar->value();
    turn_wheel(c.control, notches);
    EXPECT_NE(c.value(), value_before) << "the focused control ignored the wheel";
    EXPECT_EQ(bar->value(), page_focused);
  }
}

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

// The styled page as a user sees it; the PNGs are kept beside the test for a look.
TEST_F(LauncherTest, ScreenshotsShowTheStyledPage) {
  fs::create_directories(LUMARCH_SCREENSHOT_DIR);
  for (bool playable : {true, false}) {
    SCOPED_TRACE(playable ? "playable" : "watch");
    Launcher& l = open(playable);
    l.show();
    QApplication::processEvents();
    const QImage shot = l.grab().toImage();
    shot.save(QString(LUMARCH_SCREENSHOT_DIR) +
              (playable ? "/launcher-playable.png" : "/launcher-watch.png"));
    ASSERT_EQ(shot.size(), QSize(690, 760));

    auto colour_at = [&](QWidget* w, QPoint local) {
      return shot.pixelColor(w->mapTo(&l, local)).name().toStdString();
    };
    EXPECT_EQ(shot.pixelColor(3, 3).name().toStdString(), palette::PAGE);
    QPushButton* primary = button(l, "Watch now");
    QPushButton* plain = button(l, "Window preview");
    // Just inside the left border, half-way down: the button's own fill.
    EXPECT_EQ(colour_at(primary, {4, primary->height() / 2}), palette::PRIMARY);
    EXPECT_EQ(colour_at(plain, {4, plain->height() / 2}), palette::BUTTON);
    EXPECT_EQ(colour_at(plain, {0, plain->height() / 2}), palette::BORDER);

    // Check boxes stay readable on the dark page: filled when on (seen beside the tick, in the box's
    // upper left), an empty dark box when off.
    EXPECT_EQ(colour_at(ui.mouse_exit, {4, ui.mouse_exit->height() / 2 - 4}), palette::PRIMARY);
    EXPECT_EQ(colour_at(ui.idle, {8, ui.idle->height() / 2}), palette::FIELD);

    // The title is drawn large in its own colour.
    auto* title = l.findChild<QLabel*>("title");
    ASSERT_TRUE(title);
    EXPECT_GE(title->fontInfo().pixelSize(), 40);
    int title_pixels = 0;
    for (int y = 0; y < title->height(); ++y)
      for (int x = 0; x < title->width(); ++x)
        if (colour_at(title, {x, y}) == palette::TITLE) ++title_pixels;
    EXPECT_GT(title_pixels, 100);

    // The rest of the page, scrolled to its end.
    auto* scroll = qobject_cast<QScrollArea*>(l.centralWidget());
    ASSERT_TRUE(scroll);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    l.grab().save(QString(LUMARCH_SCREENSHOT_DIR) +
                  (playable ? "/launcher-playable-end.png" : "/launcher-watch-end.png"));
  }
}

namespace {

// The window as a screen of `scale` shows it.
QImage render_window(QWidget& window, qreal scale) {
  QImage image(window.size() * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::magenta);
  window.render(&image);
  return image;
}

// A rectangle of `w` in the rendering's device pixels.
QRect device_rect(const QImage& shot, QWidget* w, const QRect& local) {
  const qreal scale = shot.devicePixelRatio();
  const QPoint at = w->mapTo(w->window(), local.topLeft());
  return QRectF(at.x() * scale, at.y() * scale, local.width() * scale, local.height() * scale).toRect();
}

// The colour of one logical pixel of `w` (the device pixel at its middle).
std::string colour_of(const QImage& shot, QWidget* w, QPoint local) {
  const qreal scale = shot.devicePixelRatio();
  const QPoint at = w->mapTo(w->window(), local);
  return shot.pixelColor(int((at.x() + 0.5) * scale), int((at.y() + 0.5) * scale)).name().toStdString();
}

// What is drawn on a plain ground: the pixels of `area` whose lightness is far from that of its
// commonest colour. A mark a user can make out on that ground, not a shade of it.
struct Marks {
  QColor ground;
  int count = 0;
  QRect box;  // their bounds, in device pixels
  // How far apart the marked pixels of the box's first and last rows lie.
  int top_span = 0, bottom_span = 0;
};

Marks marks_in(const QImage& shot, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y)];
  Marks m;
  m.ground = QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                    })->first);
  auto marked = [&](int x, int y) {
    return std::abs(shot.pixelColor(x, y).lightness() - m.ground.lightness()) >= 60;
  };
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (marked(x, y)) {
        ++m.count;
        m.box |= QRect(x, y, 1, 1);
      }
  auto span = [&](int y) {
    int first = -1, last = -1;
    for (int x = m.box.left(); x <= m.box.right(); ++x)
      if (marked(x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    return last - first;
  };
  if (m.count) {
    m.top_span = span(m.box.top());
    m.bottom_span = span(m.box.bottom());
  }
  return m;
}

}  // namespace

// The styled page's own controls, not the platform's: a tick in a checked box, arrows on the
// number box's buttons and on the lists, which stay inside their rounded borders; enabled and
// disabled, at 1x and on a 2x screen.
TEST_F(LauncherTest, ListsNumberBoxesAndCheckBoxesDrawTheirMarksInsideTheirBorders) {
  fs::create_directories(LUMARCH_SCREENSHOT_DIR);
  Launcher& l = open(true);
  l.show();
  button(l, "Save preferences")->setFocus();  // no control shows its focus border
  ui.delay->setValue(120);                    // both ways open: neither arrow is dimmed
  ui.mouse_exit->setChecked(true);
  ui.idle->setChecked(false);
  QApplication::processEvents();

  const std::vector<QWidget*> styled = {ui.display, ui.fps, ui.delay, ui.mouse_exit, ui.idle};
  for (bool enabled : {true, false}) {
    for (QWidget* w : styled) w->setEnabled(enabled);
    for (qreal scale : {1.0, 2.0}) {
      SCOPED_TRACE(
          QStringLiteral("%1 at %2x").arg(enabled ? "enabled" : "disabled").arg(scale).toStdString());
      const QImage shot = render_window(l, scale);
      shot.save(QStringLiteral("%1/launcher-controls-%2-%3x.png")
                    .arg(LUMARCH_SCREENSHOT_DIR, enabled ? "enabled" : "disabled")
                    .arg(scale));

      // Check boxes: a tick that stands out from the box when checked, an empty box when not.
      for (auto [box, checked] : {std::pair{ui.mouse_exit, true}, {ui.idle, false}}) {
        SCOPED_TRACE(checked ? "checked" : "unchecked");
        QStyleOptionButton option;
        option.initFrom(box);
        option.state |= checked ? QStyle::State_On : QStyle::State_Off;
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        ASSERT_GE(indicator.width(), 12);
        // Inside the border and its rounded corners.
        const Marks tick = marks_in(shot, device_rect(shot, box, indicator.adjusted(2, 2, -2, -2)));
        if (checked) {
          EXPECT_GE(tick.count, 8 * scale * scale) << "no tick in the checked box";
          EXPECT_GE(tick.box.width(), 5 * scale);
          EXPECT_GE(tick.box.height(), 4 * scale);
        } else {
          EXPECT_EQ(tick.count, 0) << "marks in the unchecked box";
        }
      }

      // The number box: an arrow on each button, pointing its way.
      QStyleOptionSpinBox spin;
      spin.initFrom(ui.delay);
      spin.subControls = QStyle::SC_All;
      spin.frame = true;
      spin.buttonSymbols = ui.delay->buttonSymbols();
      spin.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
      for (auto [button_control, up] :
           {std::pair{QStyle::SC_SpinBoxUp, true}, {QStyle::SC_SpinBoxDown, false}}) {
        SCOPED_TRACE(up ? "up button" : "down button");
        const QRect rect =
            ui.delay->style()->subControlRect(QStyle::CC_SpinBox, &spin, button_control, ui.delay);
        ASSERT_FALSE(rect.isEmpty());
        const Marks arrow = marks_in(shot, device_rect(shot, ui.delay, rect));
        EXPECT_EQ(arrow.ground.name().toStdString(), palette::FIELD) << "the button is the box's own fill";
        EXPECT_GE(arrow.count, 6 * scale * scale) << "no arrow on the button";
        EXPECT_GE(arrow.box.width(), 6 * scale);
        if (up) {
          EXPECT_LT(arrow.top_span, arrow.bottom_span) << "the up arrow does not point up";
        } else {
          EXPECT_GT(arrow.top_span, arrow.bottom_span) << "the down arrow does not point down";
        }
      }

      // Lists: the drop-down button lies inside the rounded border, leaves the border and the
      // fill along it alone, and shows a downward arrow.
      for (QComboBox* list : {ui.display, ui.fps}) {
        SCOPED_TRACE(list == ui.display ? "display list" : "frame-rate list");
        QStyleOptionComboBox combo;
        combo.initFrom(list);
        combo.subControls = QStyle::SC_All;
        combo.frame = true;
        combo.currentText = list->currentText();
        const QRect drop =
            list->style()->subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxArrow, list);
        ASSERT_FALSE(drop.isEmpty());
        QPainterPath inside;  // within the 1 px border, whose outer radius is 5 px
        inside.addRoundedRect(QRectF(list->rect()).adjusted(1, 1, -1, -1), 4, 4);
        EXPECT_TRUE(inside.contains(QRectF(drop)));

        // The edge reads border, then fill: along the right side, and above and below the button.
        const std::string border = enabled ? palette::BORDER : palette::DISABLED_BORDER;
        const int right = list->width() - 1, bottom = list->height() - 1;
        std::vector<std::tuple<QPoint, std::string>> edge;
        for (int y = 5; y <= bottom - 5; ++y) {
          edge.push_back({{right, y}, border});
          edge.push_back({{right - 1, y}, palette::FIELD});
        }
        for (int x = std::max(drop.left(), 5); x <= std::min(drop.right(), right - 5); ++x) {
          edge.push_back({{x, 0}, border});
          edge.push_back({{x, 1}, palette::FIELD});
          edge.push_back({{x, bottom}, border});
          edge.push_back({{x, bottom - 1}, palette::FIELD});
        }
        std::string wrong;
        for (const auto& [at, expected] : edge)
          if (const std::string seen = colour_of(shot, list, at); seen != expected)
            wrong += " (" + std::to_string(at.x()) + "," + std::to_string(at.y()) + ") " + seen;
        EXPECT_EQ(wrong, "") << "pixels along the edge that are neither its border nor its fill";

        const Marks arrow = marks_in(shot, device_rect(shot, list, drop));
        EXPECT_GE(arrow.count, 6 * scale * scale) << "no arrow on the drop-down button";
        EXPECT_GT(arrow.top_span, arrow.bottom_span) << "the arrow does not point down";
      }
    }
  }
}

// The wheel turns a list or number box only when it has focus, so its border shows it.
TEST_F(LauncherTest, FocusedListsAndNumberBoxesShowItOnTheirBorder) {
  Launcher& l = open(true);
  l.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&l));
  QPushButton* elsewhere = button(l, "Save preferences");
  for (QWidget* control : std::initializer_list<QWidget*>{ui.display, ui.fps, ui.delay}) {
    SCOPED_TRACE(control->metaObject()->className());
    for (bool focused : {true, false, true}) {
      (focused ? control : elsewhere)->setFocus(Qt::TabFocusReason);
      QApplication::processEvents();
      ASSERT_EQ(control->hasFocus(), focused);
      const QImage shot = render_window(l, 1);
      const int middle = control->height() / 2;
      for (QPoint edge : {QPoint(0, middle), QPoint(control->width() - 1, middle)})
        EXPECT_EQ(colour_of(shot, control, edge), focused ? palette::ACCENT : palette::BORDER);
    }
  }
}

// The sheet names its colours by the palette's names; a name it misspells
// would stay in the text, and Qt would drop that rule without a word.
TEST(StyleSheet, EveryColourNameBecomesItsColour) {
  const QString sheet = application_style_sheet();
  const qsizetype at = sheet.indexOf('$');
  EXPECT_EQ(at, -1) << sheet.mid(at, 40).toStdString();
}

// The icon in the build tree is the one the program loads; it has to survive tray size.
TEST(Icon, RendersAsABrightMarkOnADarkRoundedTile) {
  EXPECT_EQ(slurp(LUMARCH_ICON), slurp(LUMARCH_ICON_SOURCE));
  QSvgRenderer renderer(QString(LUMARCH_ICON));
  ASSERT_TRUE(renderer.isValid());
  fs::create_directories(LUMARCH_SCREENSHOT_DIR);
  for (int size : {256, 32, 16}) {
    SCOPED_TRACE(size);
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    image.save(QString(LUMARCH_SCREENSHOT_DIR) + QString("/icon-%1.png").arg(size));

    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "corners are rounded off";
    const QColor edge = image.pixelColor(size / 2, size / 20 + 1);
    EXPECT_EQ(edge.alpha(), 255);
    EXPECT_LT(edge.lightness(), 60) << "the tile is dark";
    const QColor centre = image.pixelColor(size / 2, size / 2);
    EXPECT_GT(centre.lightness(), 120) << "the star is bright";
    EXPECT_GT(centre.blue(), centre.red()) << "and cyan";
  }
}

int main(int argc, char** argv) {
  // Two screens, the second scaled, so the display list has real work to do.
  TempDir config("lumarch-offscreen");
  const fs::path screens = config.path / "screens.json";
  spit(screens, R"({"screens": [
    {"name": "DP-1", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "HDMI-2", "x": 1920, "y": 0, "width": 1365, "height": 767, "logicalDpi": 96, "logicalBaseDpi": 96,
     "dpr": 1.5}]})");
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.c_str());
  QApplication app(argc, argv);
  install_application_style(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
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
