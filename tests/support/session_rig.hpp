// A session controller on fakes for time, idle probes, the pointer and sound,
// with real windows on the offscreen platform (two screens, see
// offscreen_screens()). Nothing here sleeps except waiting for the idle thread.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QScreen>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "shell/audio.hpp"
#include "shell/battle_window.hpp"
#include "shell/controller.hpp"
#include "shell/launcher.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "support/session_seam.hpp"
#include "support/temp_dir.hpp"

namespace lumarch::testing {

// Two offscreen screens side by side; call before the application is built.
inline void offscreen_screens(const std::filesystem::path& config) {
  std::ofstream(config) << R"({"screens": [
    {"name": "left", "x": 0, "y": 0, "width": 960, "height": 540, "logicalDpi": 96, "dpr": 1},
    {"name": "right", "x": 960, "y": 0, "width": 640, "height": 480, "logicalDpi": 96, "dpr": 1}]})";
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.string().c_str());
}

// Seconds that move only when the test says. `cost` is added after the next
// read, as if the work following that read took that long.
struct FakeClock {
  double t = 1000;
  double cost = 0;
  double read() {
    const double v = t;
    t += cost;
    cost = 0;
    return v;
  }
};

// Idle probes answered from a script, on the controller's worker thread.
struct FakeIdle {
  std::mutex mutex;
  IdleState state;
  bool fail = false;
  std::atomic<int> calls{0};
  // Probes wait here until a test lets one through, so each one reads the state
  // the test has set by then.
  std::atomic<bool> open{false};
  std::string thread_name;

  IdleState probe() {
    ++calls;
    while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    thread_name = name;
    if (fail) throw std::runtime_error("bus gone");
    return state;
  }
  void set(IdleState s) {
    std::lock_guard lock(mutex);
    state = std::move(s);
  }
};

struct SilentMixer : AudioMixer {
  bool on = false;
  void play() override { on = true; }
  void pause() override { on = false; }
  void close() override { on = false; }
  void fade_music() override {}
  void effect(const std::string&, double, double, int) override {}
  void tick() override {}
  bool active() const override { return on; }
};

struct Session {
  TempDir dir{"lumarch-session"};
  Settings settings{dir.path / "settings.json"};
  FakeClock clock;
  std::shared_ptr<FakeIdle> idle = std::make_shared<FakeIdle>();
  QPoint cursor{5, 5};
  bool tray_available = true;  // a desktop that shows tray icons, unless a test says otherwise
  std::unique_ptr<Controller> controller;

  // `real_pointer`: read the pointer from the window system (for real X events).
  explicit Session(bool playable = false, std::string store_url = "", bool real_pointer = false) {
    ControllerOptions o;
    o.clock = [this] { return clock.read(); };
    o.probe = [idle = idle] { return idle->probe(); };
    if (!real_pointer) o.cursor_pos = [this] { return cursor; };
    o.mixer = [](double, double) { return std::make_unique<SilentMixer>(); };
    o.store_url = std::move(store_url);
    o.tray_available = [this] { return tray_available; };
    controller = std::make_unique<Controller>(*qApp, settings, playable, std::move(o));
    // The tests drive ticks and polls themselves.
    SessionSeam::stop_timers(*controller);
  }
  ~Session() {
    idle->open = true;  // a held probe finishes on its own thread
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  Controller& c() { return *controller; }
  Preferences& prefs() { return settings.preferences(); }
  BattleWindow& window(std::size_t i = 0) { return *controller->session().windows.at(i); }

  // Lets the pending probe run with the current script and waits for it; then the
  // controller collects it and submits the next, which waits for the next call.
  void settle_poll() {
    idle->open = true;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (SessionSeam::pending_probe(c()) && !SessionSeam::pending_probe(c())->finished()) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("idle probe never finished");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    idle->open = false;
    c().poll();
  }

  // One tick that starts `gap` seconds after the last one and itself takes `cost`.
  void tick_after(double gap, double cost = 0) {
    clock.t = SessionSeam::last_frame(c()) + gap;
    clock.cost = cost;
    c().tick();
    SessionSeam::frame_timer(c()).stop();
  }
};

// Collects the app log's messages while alive.
struct LogCapture {
  std::ostringstream out;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink =
      std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  LogCapture() {
    sink->set_pattern("%l:%v");
    app_log()->sinks().push_back(sink);
  }
  ~LogCapture() { std::erase(app_log()->sinks(), sink); }
  std::string text() const { return out.str(); }
};

}  // namespace lumarch::testing
