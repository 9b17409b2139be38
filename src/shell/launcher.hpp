// The preferences window: start buttons, the form over every user-facing
// preference, the update panel's place, and save / background / quit. Every
// control has a stable object name, the one it is found by: its role ("display",
// "fps", "save", "update_panel", ...), or the style sheet's name for it.
#pragma once

#include <QMainWindow>

#include "shell/launcher_host.hpp"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace lumarch {

namespace update {
class UpdatePanel;
}

// The launcher's outer size (its frame included) within `area`, a screen's
// available area: 690×760 and its frame where that fits, else as much as
// fits (the page scrolls).
QSize launcher_frame_size(const QRect& area, QSize frame);

class Launcher : public QMainWindow {
  Q_OBJECT

 public:
  explicit Launcher(LauncherHost& host, QWidget* parent = nullptr);

  // Rebuilds the display list, keeping the current choice where it still exists.
  void refresh_displays();
  // Fills every control from the current preferences.
  void load();
  // Writes the form to the preferences file; false (after a warning box) when that failed.
  bool save();
  // Saves, then hides the window; the program keeps running.
  void to_tray();
  // Gives the keyboard to "Watch now" unless a control of the window has it,
  // so that Return and Space work at once when the window comes forward.
  void focus_first_control();

  // The column the update panel joins (after "Quit Lumarch", before the footer).
  QVBoxLayout* column() const { return column_; }
  int update_panel_index() const { return update_panel_index_; }

  // The preferences form, for tests that read its rows.
  QFormLayout* form() const { return form_; }

  // Beside the idle delay: when GNOME's own blank screen comes, and what the user
  // will see. Styled as a note, so named "note" like the others.
  const QLabel* gnome_delay_note() const { return gnome_delay_; }

 signals:
  // Watch now (false) or Window preview (true): a manual session. Its host
  // saves the form first while the window is visible.
  void start_requested(bool windowed);
  // After a save: the tray icon as the form has it, where the desktop shows tray icons.
  void tray_icon_requested(bool visible);
  // Quit Lumarch, closing the window, or the update helper under way.
  void quit_requested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Each time it is shown, it fits the available area of its screen.
  void showEvent(QShowEvent* event) override;

 private:
  QSlider* slider();
  void fit_screen();
  void explain_gnome_delay();
  // The system's own screen saver (Windows): the button's note, and taking it.
  void explain_system_screen_saver();
  void use_as_system_screen_saver();

  LauncherHost& host_;
  QComboBox* display_ = nullptr;
  QComboBox* fps_ = nullptr;
  QSlider* intensity_ = nullptr;
  QSlider* music_ = nullptr;
  QSlider* effects_ = nullptr;
  QCheckBox* muted_ = nullptr;
  QCheckBox* idle_ = nullptr;
  QCheckBox* mouse_exit_ = nullptr;
  QCheckBox* click_exit_ = nullptr;
  QCheckBox* key_exit_ = nullptr;
  QSpinBox* delay_ = nullptr;
  QCheckBox* tray_icon_ = nullptr;
  QCheckBox* start_at_login_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* gnome_delay_ = nullptr;
  QLabel* system_screen_saver_note_ = nullptr;  // null where the desktop has no screen saver to take
  // The update controls, in the column at update_panel_index().
  update::UpdatePanel* update_panel_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QFormLayout* form_ = nullptr;
  int update_panel_index_ = -1;
  bool closing_ = false;
};

}  // namespace lumarch
