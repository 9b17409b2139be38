#include "shell/launcher.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

#include "base/package.hpp"
#include "shell/screen_key.hpp"
#include "shell/update_ui.hpp"

namespace lumarch {

namespace {

// Halves to even, like the rest of the program's rounding.
int rounded(double value) {
  return static_cast<int>(std::nearbyint(value));
}

// Gives `widget` the object name it is found by.
template <class Widget>
Widget* named(Widget* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QLabel* styled_label(const QString& text, const char* style_name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  if (style_name) label->setObjectName(QString::fromLatin1(style_name));
  return label;
}

QLabel* wrapped_label(const QString& text, const char* style_name, QWidget* parent) {
  QLabel* label = styled_label(text, style_name, parent);
  label->setWordWrap(true);
  return label;
}

// Lets the wheel pass over a control that does not have keyboard focus, so that turning it over
// the form scrolls the page instead of changing whichever value happens to be under the pointer.
// The ignored event goes on to the control's parents, and so to the scroll area.
class WheelNeedsFocus : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
    event->ignore();
    return true;
  }
};

// Number boxes, lists and sliders on the page take the wheel only once they have focus, which comes
// from a click or the keyboard: not from the wheel itself, as Qt's default focus policy for some of
// them has it.
void guard_wheel(QWidget* page, QObject* filter_parent) {
  auto* filter = new WheelNeedsFocus(filter_parent);
  QList<QWidget*> controls;
  for (auto* w : page->findChildren<QAbstractSpinBox*>()) controls << w;
  for (auto* w : page->findChildren<QComboBox*>()) controls << w;
  for (auto* w : page->findChildren<QSlider*>()) controls << w;
  for (QWidget* control : controls) {
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(filter);
  }
}

// The window's size where the screen has room, and the least it is made.
constexpr QSize NATURAL_SIZE(690, 760);
constexpr QSize MINIMUM_SIZE(460, 540);
// The frame a desktop draws around the window before it has been shown once:
// a title bar and borders, about what Windows and GNOME draw at 100 %.
constexpr QSize FRAME_ALLOWANCE(16, 40);

}  // namespace

QSize launcher_frame_size(const QRect& area, QSize frame) {
  return (NATURAL_SIZE + frame).boundedTo(area.size());
}

Launcher::Launcher(LauncherHost& host, QWidget* parent) : QMainWindow(parent), host_(host) {
  const bool playable = host_.playable();
  setWindowTitle(QString::fromUtf8(APP_NAME));
  setWindowIcon(host_.icon());
  setMinimumSize(MINIMUM_SIZE);
  resize(NATURAL_SIZE);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  // The keyboard goes from control to control (the area scrolls to each), never to the area itself.
  scroll->setFocusPolicy(Qt::NoFocus);
  setCentralWidget(scroll);
  auto* page = new QWidget(scroll);
  scroll->setWidget(page);

  column_ = new QVBoxLayout(page);
  column_->setContentsMargins(36, 30, 36, 28);
  column_->setSpacing(18);

  column_->addWidget(styled_label(QStringLiteral("Vuvazadizov Ozuza Zo Screensaver"), "eyebrow", page));
  column_->addWidget(styled_label(QStringLiteral("Lumarch"), "title", page));
  column_->addWidget(
      wrapped_label(QStringLiteral("Your screen has a night shift.\n") +
                        (playable ? QStringLiteral("Watch the fleet evolve. Press Space to take the helm.")
                                  : QStringLiteral("The complete autonomous battle. Free to watch.")),
                    nullptr, page));

  auto* starts = new QHBoxLayout();
  auto* watch_now = new QPushButton(QStringLiteral("Watch now"), page);
  watch_now->setObjectName(QStringLiteral("primary"));
  auto* preview = named(new QPushButton(QStringLiteral("Window preview"), page), "preview");
  starts->addWidget(watch_now);
  starts->addWidget(preview);
  column_->addLayout(starts);
  connect(watch_now, &QPushButton::clicked, this, [this] { emit start_requested(false); });
  connect(preview, &QPushButton::clicked, this, [this] { emit start_requested(true); });

  display_ = named(new QComboBox(page), "display");
  fps_ = named(new QComboBox(page), "fps");
  for (int value : {30, 60, 90, 120}) fps_->addItem(QStringLiteral("%1 fps").arg(value), value);
  intensity_ = named(slider(), "intensity");
  music_ = named(slider(), "music");
  effects_ = named(slider(), "effects");
  muted_ = named(new QCheckBox(QStringLiteral("Mute music and effects"), page), "muted");
  idle_ = named(new QCheckBox(QStringLiteral("Start automatically while I’m away"), page), "idle");
  mouse_exit_ =
      named(new QCheckBox(QStringLiteral("Exit screensaver when the mouse moves"), page), "mouse_exit");
  click_exit_ =
      named(new QCheckBox(QStringLiteral("Exit on mouse buttons or scrolling"), page), "click_exit");
  key_exit_ = named(new QCheckBox(QStringLiteral("Exit on keys other than Space and Esc"), page), "key_exit");
  delay_ = named(new QSpinBox(page), "delay");
  delay_->setRange(30, 7200);
  delay_->setSuffix(QStringLiteral(" seconds"));
  tray_icon_ = named(new QCheckBox(QStringLiteral("Show system tray icon"), page), "tray_icon");
  start_at_login_ =
      named(new QCheckBox(QStringLiteral("Start Lumarch when I log in"), page), "start_at_login");
  if (!host_.desktop()) {
    start_at_login_->setEnabled(false);
    start_at_login_->setToolTip(
        QStringLiteral("Only an installed Lumarch package can start when you log in."));
  }

  form_ = new QFormLayout();
  form_->setVerticalSpacing(16);
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form_->addRow(QStringLiteral("Display"), display_);
  form_->addRow(QStringLiteral("Frame-rate limit"), fps_);
  form_->addRow(QStringLiteral("Visual intensity"), intensity_);
  form_->addRow(QStringLiteral("Music volume"), music_);
  form_->addRow(QStringLiteral("Effects volume"), effects_);
  form_->addRow(nullptr, muted_);
  if (!playable) {
    // The watch edition has no sound, but the stored levels must survive its saves.
    for (QWidget* field : std::initializer_list<QWidget*>{music_, effects_, muted_})
      form_->setRowVisible(field, false);
  }
  form_->addRow(QStringLiteral("Screensaver"), idle_);
  form_->addRow(nullptr, mouse_exit_);
  form_->addRow(nullptr, click_exit_);
  form_->addRow(nullptr, key_exit_);
  form_->addRow(nullptr,
                wrapped_label(QStringLiteral("Exit controls apply while watching fullscreen.\n") +
                                  (playable ? QStringLiteral("Space enters play; Esc opens the pause menu.")
                                            : QStringLiteral("Space or Esc opens the pause menu.")),
                              "note", page));
  if (host_.desktop() && host_.desktop()->system_screen_saver() != desktop::SystemScreenSaver::None) {
    const bool windows = host_.desktop()->system_screen_saver() == desktop::SystemScreenSaver::Windows;
    auto* use = named(new QPushButton(windows ? QStringLiteral("Use as Windows screen saver")
                                              : QStringLiteral("Add to xscreensaver"),
                                      page),
                      "system_screen_saver");
    system_screen_saver_note_ = wrapped_label(QString(), "note", page);  // styled by its name, "note"
    form_->addRow(nullptr, use);
    form_->addRow(nullptr, system_screen_saver_note_);
    connect(use, &QPushButton::clicked, this, [this] { use_as_system_screen_saver(); });
  }
  form_->addRow(QStringLiteral("Idle delay"), delay_);
  gnome_delay_ = wrapped_label(QString(), "note", page);
  form_->addRow(nullptr, gnome_delay_);
  connect(delay_, &QSpinBox::valueChanged, this, [this] { explain_gnome_delay(); });
  form_->addRow(QStringLiteral("Background"), tray_icon_);
  form_->addRow(nullptr, start_at_login_);
  if (!host_.tray_available()) {
    tray_icon_->setEnabled(false);
    tray_icon_->setToolTip(QStringLiteral("This desktop shows no tray icons."));
  }
  form_->addRow(
      nullptr,
      wrapped_label(host_.tray_available()
                        ? QStringLiteral("Run in background to keep automatic mode ready.\n"
                                         "Open Lumarch again to return to these settings, even "
                                         "with the icon hidden.")
                        : QStringLiteral("This desktop shows no tray icons. Run in background to keep "
                                         "automatic mode ready; open Lumarch again from your "
                                         "applications to return to these settings."),
                    "note", page));
  column_->addLayout(form_);

  column_->addWidget(wrapped_label(
      (playable ? QStringLiteral("Sound starts only when you take control. ")
                : QStringLiteral(
                      "Skyreach is the optional playable edition, with mouse steering, boost, music and "
                      "effects. ")) +
          QStringLiteral(
              "Pause controls fade away when left unattended. Your existing display sleep and lock "
              "settings stay in charge."),
      "note", page));

  status_ = named(wrapped_label(QString(), nullptr, page), "status");
  column_->addWidget(status_);

  auto* save_button = named(new QPushButton(QStringLiteral("Save preferences"), page), "save");
  auto* background_button = named(new QPushButton(QStringLiteral("Run in background"), page), "background");
  auto* quit_button = named(new QPushButton(QStringLiteral("Quit Lumarch"), page), "quit");
  column_->addWidget(save_button);
  column_->addWidget(background_button);
  column_->addWidget(quit_button);
  connect(save_button, &QPushButton::clicked, this, [this] { save(); });
  connect(background_button, &QPushButton::clicked, this, [this] { to_tray(); });
  connect(quit_button, &QPushButton::clicked, this, &Launcher::quit_requested);

  // The update panel is inserted here by its owner: after the quit button, before the footer.
  update_panel_index_ = column_->count();

  column_->addWidget(
      wrapped_label(QStringLiteral("Dark, moving visuals designed with OLED displays in mind.\n"
                                   "No screensaver guarantees protection from burn-in.\n") +
                        host_.edition_name() + QStringLiteral(" · ") + QString::fromUtf8(VERSION),
                    "note", page));
  column_->addStretch(1);

  load();

  // Made last so its buttons end the keyboard focus chain, placed in its slot.
  update_panel_ =
      named(new update::UpdatePanel(
                host_.playable(), std::filesystem::absolute(host_.settings().path()).parent_path(),
                [this] { emit quit_requested(); }, page),
            "update_panel");
  column_->insertWidget(update_panel_index_, update_panel_);

  guard_wheel(page, this);
}

QSlider* Launcher::slider() {
  auto* s = new QSlider(Qt::Horizontal, this);
  s->setRange(0, 100);
  return s;
}

void Launcher::refresh_displays() {
  const Preferences& prefs = host_.settings().preferences();
  const QString choice = display_->currentIndex() >= 0 ? display_->currentData().toString()
                                                       : QString::fromStdString(prefs.display);
  display_->clear();
  display_->addItem(QStringLiteral("Primary display"), QStringLiteral("primary"));
  display_->addItem(QStringLiteral("All displays"), QStringLiteral("all"));
  int number = 1;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const double ratio = screen->devicePixelRatio();
    const int width = rounded(screen->size().width() * ratio);
    const int height = rounded(screen->size().height() * ratio);
    display_->addItem(
        QStringLiteral("%1. %2 — %3 × %4").arg(number++).arg(screen->name()).arg(width).arg(height),
        screen_key(screen));
  }
  // A screen that has gone away falls back to the first entry, the primary display.
  display_->setCurrentIndex(std::max(0, display_->findData(choice)));
}

void Launcher::load() {
  refresh_displays();
  const Preferences& prefs = host_.settings().preferences();
  fps_->setCurrentIndex(std::max(0, fps_->findData(prefs.fps)));
  intensity_->setMinimum(15);
  intensity_->setValue(rounded(prefs.intensity.value * 100));
  music_->setValue(rounded(prefs.music_volume.value * 100));
  effects_->setValue(rounded(prefs.effects_volume.value * 100));
  muted_->setChecked(prefs.muted);
  idle_->setChecked(prefs.idle_enabled);
  mouse_exit_->setChecked(prefs.exit_on_mouse_move);
  click_exit_->setChecked(prefs.exit_on_mouse_button);
  key_exit_->setChecked(prefs.exit_on_key);
  delay_->setValue(prefs.idle_seconds);
  explain_gnome_delay();
  explain_system_screen_saver();
  tray_icon_->setChecked(prefs.show_tray_icon);
  start_at_login_->setChecked(prefs.start_at_login);
  const auto& error = host_.settings().error();
  status_->setText(
      error ? QString::fromStdString(*error)
            : QStringLiteral("Preferences are stored for your user account. Battles reset when you exit."));
}

bool Launcher::save() {
  Settings& settings = host_.settings();
  Preferences prefs = settings.preferences();
  prefs.display = display_->currentData().toString().toStdString();
  prefs.fps = fps_->currentData().toInt();
  prefs.intensity = Real{intensity_->value() / 100.0};
  prefs.music_volume = Real{music_->value() / 100.0};
  prefs.effects_volume = Real{effects_->value() / 100.0};
  prefs.muted = muted_->isChecked();
  prefs.show_tray_icon = tray_icon_->isChecked();
  prefs.idle_enabled = idle_->isChecked();
  prefs.idle_seconds = delay_->value();
  prefs.exit_on_mouse_move = mouse_exit_->isChecked();
  prefs.exit_on_mouse_button = click_exit_->isChecked();
  prefs.exit_on_key = key_exit_->isChecked();
  prefs.start_at_login = start_at_login_->isChecked();
  // The start at log-in first, so that the saved choice is what the desktop holds.
  std::optional<QString> login_problem;
  QString login_note;
  if (desktop::Integration* desktop = host_.desktop()) {
    try {
      login_note = QString::fromStdString(desktop->set_start_at_login(prefs.start_at_login));
    } catch (const std::exception& e) {
      login_problem = QString::fromStdString(e.what());
    }
    prefs.start_at_login = desktop->starts_at_login();
    start_at_login_->setChecked(prefs.start_at_login);
  }
  try {
    settings.save(prefs);
  } catch (const std::exception& e) {
    // Anything thrown here would otherwise unwind through the toolkit's event loop.
    QMessageBox::warning(this, QStringLiteral("Could not save"), QString::fromStdString(e.what()));
    return false;
  }
  status_->setText(login_problem
                       ? *login_problem + QStringLiteral(" Your other preferences are saved.")
                       : QStringLiteral("Saved. ") + (login_note.isEmpty() ? QString() : login_note + " ") +
                             QString::fromStdString(host_.idle_state().description));
  emit tray_icon_requested(prefs.show_tray_icon && host_.tray_available());
  return true;
}

namespace {

QString duration(unsigned seconds) {
  if (seconds % 60 == 0) {
    const unsigned minutes = seconds / 60;
    return minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
  }
  return QStringLiteral("%1 seconds").arg(seconds);
}

}  // namespace

// GNOME blanks (and usually locks) the screen over anything at its own idle
// delay: a battle shows only between Lumarch's delay and GNOME's.
void Launcher::explain_gnome_delay() {
  const GnomeSettings gnome = host_.gnome_settings();
  if (!gnome.idle_delay || *gnome.idle_delay == 0) {
    gnome_delay_->hide();
    return;
  }
  const unsigned blank = *gnome.idle_delay;
  const unsigned ours = static_cast<unsigned>(delay_->value());
  const QString what =
      gnome.lock_enabled.value_or(true) ? QStringLiteral("blanks and locks") : QStringLiteral("blanks");
  const QString where = QStringLiteral("Screen Blank in GNOME’s Settings, under Power");
  QString text;
  if (ours >= blank) {
    text = QStringLiteral(
               "GNOME %1 the screen after %2 without input, before this delay ends: no battle "
               "will show. Choose a delay shorter than %2 here, or a longer %3.")
               .arg(what, duration(blank), where);
  } else {
    text = QStringLiteral(
               "GNOME %1 the screen after %2 without input: a battle shows for about %3, then "
               "GNOME’s blank screen takes over. For longer battles, choose a longer %4.")
               .arg(what, duration(blank), duration(blank - ours), where);
  }
  gnome_delay_->setText(text);
  gnome_delay_->show();
}

// Windows' own screen saver and Lumarch's automatic mode both start a battle
// when the user is away: one of them is enough.
void Launcher::explain_system_screen_saver() {
  if (!system_screen_saver_note_) return;
  const bool taken = host_.desktop()->is_system_screen_saver();
  const QString one = QStringLiteral("Leave “Start automatically while I’m away” off, so that only %1 starts it.");
  if (host_.desktop()->system_screen_saver() == desktop::SystemScreenSaver::Windows) {
    system_screen_saver_note_->setText(
        (taken ? QStringLiteral("Lumarch is your Windows screen saver: Windows starts it after its own wait, "
                                "and shows the sign-in screen when you return if you chose that there. ")
               : QStringLiteral("Windows then starts the battle after its own wait, and can show the sign-in "
                                "screen when you return. ")) +
        one.arg(QStringLiteral("Windows")));
    return;
  }
  system_screen_saver_note_->setText(
      (taken ? QStringLiteral("Lumarch is one of xscreensaver’s display modes: choose it in xscreensaver’s "
                              "settings, which start it after their own idle time and lock the screen as set there. ")
             : QStringLiteral("xscreensaver then lists the battle among its display modes, to choose in its "
                              "settings; it starts it after its own idle time and locks the screen as set there. ")) +
      one.arg(QStringLiteral("xscreensaver")));
}

void Launcher::use_as_system_screen_saver() {
  const bool windows = host_.desktop()->system_screen_saver() == desktop::SystemScreenSaver::Windows;
  try {
    host_.desktop()->use_as_system_screen_saver();
    status_->setText(windows ? QStringLiteral("Lumarch is now your Windows screen saver. Choose its wait in the "
                                              "Screen Saver Settings.")
                             : QStringLiteral("Lumarch is now one of xscreensaver’s display modes. Choose it in "
                                              "xscreensaver’s settings."));
  } catch (const std::exception& e) {
    status_->setText(QString::fromStdString(e.what()));
  }
  explain_system_screen_saver();
}

void Launcher::focus_first_control() {
  QWidget* focused = focusWidget();
  if (focused && focused != this) return;
  if (auto* watch_now = findChild<QPushButton*>(QStringLiteral("primary")))
    watch_now->setFocus(Qt::ActiveWindowFocusReason);
}

void Launcher::to_tray() {
  if (save()) hide();
}

void Launcher::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) fit_screen();
  QMainWindow::showEvent(event);
}

void Launcher::fit_screen() {
  const QScreen* on = screen();
  if (!on) return;
  const QRect area = on->availableGeometry();
  // The frame's real size once the desktop has drawn one.
  const QSize drawn = frameGeometry().size() - size();
  const QSize frame = drawn.isEmpty() ? FRAME_ALLOWANCE : drawn;
  const QSize outer = launcher_frame_size(area, frame);
  const QSize inner = outer - frame;
  setMinimumSize(MINIMUM_SIZE.boundedTo(inner));
  if (width() <= inner.width() && height() <= inner.height()) return;
  resize(size().boundedTo(inner));
  // Made smaller, it also opens in the middle of the area, so that the
  // desktop's own placement cannot push it past an edge again.
  const QSize room = area.size() - outer;
  move(area.topLeft() + QPoint(room.width() / 2, room.height() / 2));
}

void Launcher::closeEvent(QCloseEvent* event) {
  event->accept();
  // Quitting may close every window, this one included: ask once.
  if (closing_) return;
  closing_ = true;
  emit quit_requested();
  closing_ = false;
}

}  // namespace lumarch
