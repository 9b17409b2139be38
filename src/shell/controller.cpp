#include "shell/controller.hpp"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/package.hpp"
#include "base/utf8_text.hpp"
#include "battle/arena.hpp"
#include "battle/layout.hpp"
#include "shell/assets.hpp"
#include "shell/battle_window.hpp"
#include "shell/gnome_settings.hpp"
#include "shell/launcher.hpp"
#include "shell/log.hpp"
#include "shell/platforms.hpp"
#include "shell/qt_paths.hpp"
#include "shell/screen_key.hpp"

namespace fs = std::filesystem;

namespace lumarch {

namespace {

constexpr double GAP_PAUSE_SECONDS = 2.0;
constexpr double LATE_FRAME_SECONDS = 0.1;
constexpr double IDLE_FRAME_PERIOD = 0.25;
constexpr double HOVER_TIME_CONSTANT = 0.18;

// The scalable icon where the toolkit draws SVG (Linux); otherwise its PNG
// renderings, one per size (Windows). A missing icon leaves windows and the
// tray with the toolkit's default.
QIcon load_icon() {
  std::error_code ec;
  const fs::path folder = asset_folder();
  if (fs::exists(folder / "icon.svg", ec)) return QIcon(qt_path(folder / "icon.svg"));
  QIcon icon;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = path_to_utf8(entry.path().filename());
    if (name.starts_with("icon-") && name.ends_with(".png")) icon.addFile(qt_path(entry.path()));
  }
  return icon;
}

}  // namespace

Controller::Controller(QApplication& app, Settings& settings, bool playable, ControllerOptions options)
    : app_(app),
      desktop_(std::move(options.desktop)),
      settings_(settings),
      playable_(playable),
      screen_saver_(options.screen_saver),
      clock_(options.clock ? std::move(options.clock) : MonotonicClock(monotonic_seconds)),
      cursor_pos_(options.cursor_pos ? std::move(options.cursor_pos) : [] { return QCursor::pos(); }),
      tray_available_(options.tray_available ? std::move(options.tray_available)
                                             : [] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      store_url_(options.store_url ? *options.store_url : std::string(STORE_URL)),
      icon_(load_icon()),
      sound_(settings, std::move(options.mixer), clock_),
      worker_(std::move(options.probe)) {
  last_frame_ = now();
  if (FrameStats::wanted()) frame_stats_ = std::make_unique<FrameStats>();

  launcher_ = std::make_unique<Launcher>(*this);
  connect(launcher_.get(), &Launcher::start_requested, this, [this](bool windowed) { start(windowed); });
  connect(launcher_.get(), &Launcher::quit_requested, this, &Controller::quit);
  connect(launcher_.get(), &Launcher::tray_icon_requested, this, [this](bool visible) {
    if (tray_) tray_->setVisible(visible);
  });

  frame_deadline_ = now();
  frame_timer_.setTimerType(Qt::PreciseTimer);
  frame_timer_.setSingleShot(true);
  connect(&frame_timer_, &QTimer::timeout, this, &Controller::tick);
  frame_timer_.start(1);

  poll_timer_.setInterval(2000);
  connect(&poll_timer_, &QTimer::timeout, this, &Controller::poll);
  if (!screen_saver_) poll_timer_.start();

  tray_ = new QSystemTrayIcon(icon_, &app_);
  menu_ = std::make_unique<QMenu>();
  menu_->addAction("Watch now", this, [this] { start(false, false); });
  menu_->addAction("Preferences", this, [this] { show_launcher(); });
  menu_->addSeparator();
  menu_->addAction("Quit", this, [this] { quit(); });
  tray_->setContextMenu(menu_.get());
  tray_->setToolTip(APP_NAME);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) show_launcher();
  });
  tray_->setVisible(settings_.preferences().show_tray_icon && !screen_saver_);

  connect(&app_, &QGuiApplication::screenAdded, this, &Controller::displays_changed);
  connect(&app_, &QGuiApplication::screenRemoved, this, &Controller::displays_changed);
  for (QScreen* screen : QGuiApplication::screens()) connect_screen(screen);

  connect(&app_, &QCoreApplication::aboutToQuit, this, &Controller::cleanup);

  // Once the event loop runs, the threads that draw frames get ready, so the
  // first frame of a battle costs about what the next ones do.
  QTimer::singleShot(0, this, [] {
    PixelSize largest{0, 0};
    for (const QScreen* screen : QGuiApplication::screens()) {
      const PixelSize frame =
          render_size(screen->geometry().width(), screen->geometry().height(), screen->devicePixelRatio());
      largest = {std::max(largest.width, frame.width), std::max(largest.height, frame.height)};
    }
    if (largest.width == 0) largest = {1920, 1080};
    warm_frame_threads(largest.width, largest.height);
  });

  if (!screen_saver_) poll();
}

Controller::~Controller() {
  cleanup();
  for (const QPointer<BattleWindow>& w : retired_) delete w.data();
  // The tray belongs to the application, but its menu and slots belong to us.
  delete tray_.data();
}

void Controller::quit() {
  QCoreApplication::quit();
}

bool Controller::tray_available() const {
  return tray_available_();
}

GnomeSettings Controller::gnome_settings() const {
  return read_gnome_settings();
}

bool Controller::tray_shown() const {
  return tray_ && tray_->isVisible() && tray_available();
}

// ---------------------------------------------------------------- session

QList<QScreen*> Controller::chosen_screens() const {
  const QList<QScreen*> screens = QGuiApplication::screens();
  const QString wanted = QString::fromStdString(settings_.preferences().display);
  if (wanted == "all") return screens;
  for (QScreen* screen : screens) {
    if (screen_key(screen) == wanted) return {screen};
  }
  return {QGuiApplication::primaryScreen()};
}

void Controller::start(bool windowed, bool automatic) {
  if (!session_.windows.empty()) return;
  if (!automatic && launcher_->isVisible() && !launcher_->save()) return;
  launcher_->hide();

  session_.started_at = last_frame_ = now();
  session_.paused = false;
  session_.started_automatically = automatic;

  if (!windowed) leave_gnome_overview();
  QList<QScreen*> screens = chosen_screens();
  if (windowed && screens.size() > 1) screens = screens.mid(0, 1);
  // Opened last to first: a desktop gives the keyboard to the window it saw
  // open last (GNOME does), and it belongs on the first display.
  std::vector<BattleWindow*> built;
  for (auto screen = screens.rbegin(); screen != screens.rend(); ++screen) {
    if (*screen) built.push_back(new BattleWindow(*this, *screen, windowed));
  }
  std::reverse(built.begin(), built.end());
  session_.windows = std::move(built);

  // Building windows pre-runs their battles; that time is not a frame gap.
  frame_deadline_ = last_frame_ = now();
  frame_timer_.start(1);

  if (!session_.windows.empty()) {
    session_.windows.front()->activateWindow();
    session_.windows.front()->setFocus();
  }
  app_log()->info("Started {} session on {} display(s)", automatic ? "automatic" : "manual",
                  session_.windows.size());
}

void Controller::pause() {
  if (session_.paused) return;
  session_.paused = true;
  session_.paused_at = now();
  sound_.pause();
  for (BattleWindow* w : session_.windows) {
    w->clear_boost();
    w->show_hint();
    w->setCursor(Qt::ArrowCursor);
  }
}

void Controller::resume() {
  session_.paused = false;
  last_frame_ = now();  // the paused time never reaches the arenas
  for (BattleWindow* w : session_.windows) {
    w->show_hint();
    w->setCursor(Qt::BlankCursor);
    w->reset_mouse_exit();
    if (w->arena() && w->arena()->player_ship()) sound_.play(*w->arena());
  }
}

void Controller::stop(bool show_launcher) {
  if (session_.stopping) return;
  session_.stopping = true;
  sound_.close();

  const std::vector<BattleWindow*> detached = std::move(session_.windows);
  session_.windows.clear();
  for (BattleWindow* w : detached) {
    w->clear_boost();
    w->drop_arena();
    w->close();
    w->deleteLater();
    retired_.emplace_back(w);
  }
  std::erase_if(retired_, [](const QPointer<BattleWindow>& w) { return w.isNull(); });

  if (!detached.empty()) app_log()->info("Session ended");
  if (screen_saver_) {
    // The system's screen saver ends with its session; the system takes over from here.
    session_.stopping = false;
    QTimer::singleShot(0, this, [this] { quit(); });
    return;
  }
  session_.paused = false;
  cooldown_until_ = now() + settings_.preferences().idle_seconds;
  if (show_launcher && !detached.empty() && !session_.started_automatically) {
    launcher_->load();
    launcher_->show();
  }
  // Nothing left that the user can see or reach (no launcher, no tray icon, no
  // automatic mode to wait for): a battle started from a shortcut ends the program with it.
  if (!detached.empty() && !session_.started_automatically && !launcher_->isVisible() && !tray_shown() &&
      !settings_.preferences().idle_enabled) {
    app_log()->info("Nothing left on screen and no tray icon; quitting");
    QTimer::singleShot(0, this, [this] { quit(); });
  }
  session_.stopping = false;
}

void Controller::show_launcher() {
  stop(false);
  launcher_->load();
  launcher_->show();
  launcher_->raise();
  launcher_->activateWindow();
  launcher_->focus_first_control();
  app_log()->info("Preferences opened; tray icon {}", tray_shown() ? "visible" : "hidden");
}

bool Controller::helm_taken() const {
  return std::any_of(session_.windows.begin(), session_.windows.end(),
                     [](const BattleWindow* w) { return w->arena() && w->arena()->player_ship(); });
}

// ---------------------------------------------------------------- displays

void Controller::connect_screen(QScreen* screen) {
  connect(screen, &QScreen::geometryChanged, this, &Controller::geometry_changed);
}

void Controller::geometry_changed() {
  for (BattleWindow* w : session_.windows) {
    if (!w->windowed() && w->screen()) w->setGeometry(w->screen()->geometry());
  }
  launcher_->refresh_displays();
}

void Controller::displays_changed(QScreen* screen) {
  stop(true);
  if (QGuiApplication::screens().contains(screen)) connect_screen(screen);
  launcher_->refresh_displays();
}

// ---------------------------------------------------------------- frame tick

void Controller::tick() {
  const double t = now();
  const double delta = t - last_frame_;
  last_frame_ = t;

  const QPoint cursor = cursor_pos();
  for (BattleWindow* w : session_.windows) {
    if (w->mouse_should_dismiss(cursor)) {
      stop(false);
      break;
    }
  }

  // A stalled loop or a suspended machine must not reach the battles as time.
  if (delta > GAP_PAUSE_SECONDS && !session_.windows.empty()) pause();

  if (frame_stats_) {
    if (session_.paused || session_.windows.empty())
      frame_stats_->gap();
    else
      frame_stats_->frame(t);
  }

  if (!session_.paused) {
    for (BattleWindow* w : session_.windows) {
      if (!w->isVisible() || w->isMinimized() || !w->arena()) continue;
      Arena& arena = *w->arena();
      // The listener is the helm ship as it was, so its own death is still heard from its place.
      const ShipPtr pilot = arena.player_ship();
      const bool had_helm = arena.player_id.has_value();
      arena.advance(delta);
      sound_.update(arena, pilot);
      if (had_helm && !arena.player_id) {
        w->clear_boost();
        w->show_hint();
        w->reset_mouse_exit();
      }
    }
  }

  sound_.tick();

  const double ease = 1 - std::exp(-std::max(0.0, delta) / HOVER_TIME_CONSTANT);
  for (BattleWindow* w : session_.windows) {
    if (!w->isVisible() || w->isMinimized()) continue;
    w->ease_hover(cursor, ease);
    w->request_frame();
  }

  // Re-armed from an absolute deadline: the tick's own cost comes off the wait,
  // and a machine that fell far behind skips frames instead of bursting.
  const double period =
      session_.windows.empty() ? IDLE_FRAME_PERIOD : 1.0 / std::max(1, settings_.preferences().fps);
  frame_deadline_ += period;
  if (t - frame_deadline_ > LATE_FRAME_SECONDS) frame_deadline_ = t + period;
  const double remaining_ms = (frame_deadline_ - now()) * 1000;
  frame_timer_.start(static_cast<int>(std::max(1.0, round_half_even(remaining_ms))));
}

// ---------------------------------------------------------------- idle poll

void Controller::poll() {
  if (probe_ && probe_->finished()) {
    if (probe_->error) {
      app_log()->error("Idle monitor failed\n{}", *probe_->error);
      idle_state_ = IdleState{};
    } else {
      idle_state_ = probe_->state;
    }
    probe_.reset();

    const Preferences& prefs = settings_.preferences();
    const bool automatic_session = session_.started_automatically && !session_.windows.empty();
    if (idle_state_.locked) {
      stop(false);
    } else if (automatic_session && !idle_state_.supported) {
      stop(false);
    } else if (automatic_session && idle_state_.inhibited && !helm_taken()) {
      stop(false);
    } else if (prefs.idle_enabled && idle_state_.supported && !idle_state_.inhibited) {
      if (session_.windows.empty() && !launcher_->isVisible() && idle_state_.seconds >= prefs.idle_seconds &&
          now() >= cooldown_until_) {
        start(false, true);
      }
    }
  }
  if (!probe_) probe_ = worker_.submit();
}

void Controller::cleanup() {
  if (frame_stats_ && !frame_stats_->summary().empty()) {
    app_log()->info("{}", frame_stats_->summary());
    frame_stats_ = std::make_unique<FrameStats>();
  }
  frame_timer_.stop();
  poll_timer_.stop();
  stop(false);
  worker_.shutdown();
  probe_.reset();
  if (tray_) tray_->hide();
}

}  // namespace lumarch
