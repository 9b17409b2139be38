// The session controller: battle windows of the current session, the launcher,
// the tray icon, sound, the frame timer and the idle poll. GUI thread only.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/audio.hpp"
#include "shell/edition.hpp"
#include "shell/frame_stats.hpp"
#include "shell/idle_worker.hpp"
#include "shell/launcher_host.hpp"

class QApplication;
class QMenu;
class QScreen;

namespace lumarch {

class BattleWindow;
class Launcher;

namespace testing {
struct SessionSeam;
}

// The current session as the battle windows read it; only the controller changes it.
struct SessionState {
  std::vector<BattleWindow*> windows;  // one per chosen display; empty between sessions
  bool paused = false;
  double paused_at = 0;   // the paused scene's fade and sway run from here
  double started_at = 0;  // the prompt's and the card's paths run from here
  bool started_automatically = false;
  bool stopping = false;  // inside stop(), where a window's closing stops nothing more
};

// What the controller reads from the outside world; tests replace these so
// that pacing, polling and pointer rules run without sleeping or a real pointer.
struct ControllerOptions {
  MonotonicClock clock;                           // default monotonic_seconds
  IdleProbe probe;                                // default read_idle
  std::function<QPoint()> cursor_pos;             // global pointer position, default QCursor::pos()
  MixerFactory mixer;                             // default: the real SDL mixer
  std::optional<std::string> store_url;           // default STORE_URL of the edition
  std::shared_ptr<desktop::Integration> desktop;  // an installed package's menu entry and log-in start
  std::function<bool()> tray_available;           // whether the desktop shows tray icons, default Qt's answer
  // Run by Windows as its screen saver: one automatic session that the system
  // started, with no tray icon and no idle poll of our own; the program ends with it.
  bool screen_saver = false;
};

class Controller : public QObject, public LauncherHost {
  Q_OBJECT

 public:
  Controller(QApplication& app, Settings& settings, bool playable = PLAYABLE, ControllerOptions options = {});
  ~Controller() override;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // ---- what the launcher reads of its host
  Settings& settings() override { return settings_; }
  bool playable() const override { return playable_; }
  const QIcon& icon() const override { return icon_; }
  const IdleState& idle_state() const override { return idle_state_; }
  bool tray_available() const override;
  GnomeSettings gnome_settings() const override;
  desktop::Integration* desktop() override { return desktop_.get(); }

  // The tray icon; null once the application has let it go.
  QSystemTrayIcon* tray() { return tray_; }
  // The tray icon is on screen: asked for, and the desktop shows tray icons.
  bool tray_shown() const;

  // Ends the program (the launcher's Quit, the tray menu's).
  void quit();

  // ---- session
  // A session on the chosen displays; a manual one first saves the launcher's form while it is visible.
  void start(bool windowed, bool automatic = false);
  void pause();
  void resume();
  void stop(bool show_launcher = true);
  void show_launcher();
  QList<QScreen*> chosen_screens() const;

  // ---- displays
  void connect_screen(QScreen* screen);
  void geometry_changed();
  void displays_changed(QScreen* screen);

  // ---- timers
  void tick();
  void poll();
  void cleanup();

  Launcher* launcher() const { return launcher_.get(); }
  QMenu* tray_menu() const { return menu_.get(); }
  Soundtrack& sound() { return sound_; }
  double now() const { return clock_(); }
  QPoint cursor_pos() const { return cursor_pos_(); }
  const std::string& store_url() const { return store_url_; }
  // Frame statistics, recorded only when LUMARCH_FRAME_STATS is set.
  FrameStats* frame_stats() { return frame_stats_.get(); }
  // Whether the idle thread still takes probes (false after cleanup).
  bool worker_running() const { return worker_.running(); }

  const SessionState& session() const { return session_; }

 private:
  // Tests of the frame pacing and the idle poll set its deadlines and stop its timers
  // (tests/support/session_seam.hpp).
  friend struct testing::SessionSeam;

  QApplication& app_;
  std::shared_ptr<desktop::Integration> desktop_;
  Settings& settings_;
  const bool playable_;
  const bool screen_saver_;
  MonotonicClock clock_;
  std::function<QPoint()> cursor_pos_;
  std::function<bool()> tray_available_;
  std::string store_url_;
  QIcon icon_;
  IdleState idle_state_;
  Soundtrack sound_;
  IdleWorker worker_;
  std::unique_ptr<Launcher> launcher_;
  QPointer<QSystemTrayIcon> tray_;
  std::unique_ptr<QMenu> menu_;
  // Windows of stopped sessions until their deferred deletion runs.
  std::vector<QPointer<BattleWindow>> retired_;
  std::unique_ptr<FrameStats> frame_stats_;

  SessionState session_;
  double last_frame_ = 0;      // when the last tick ran
  double frame_deadline_ = 0;  // when the next tick is due
  double cooldown_until_ = 0;  // no automatic start before this, after a session ends
  IdleWorker::JobPtr probe_;   // the idle probe in flight, if any
  QTimer frame_timer_;
  QTimer poll_timer_;

  bool helm_taken() const;
};

}  // namespace lumarch
