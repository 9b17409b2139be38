// The built programs on a private X server, used as a person would: real
// processes, real key and pointer input from xdotool, screenshots from xwd, and
// the program's own log. The server has two X screens, so "all displays" means
// two windows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/private_bus.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using lumarch::testing::PrivateBus;
using namespace lumarch::testing::x;

namespace {

// Each test builds a Program, starts the executable against the virtual X server and then judges
// it from outside, by counting windows by title, measuring the light in screenshots and searching
// the log. The Desktop fixture keeps one server for the whole suite and centres the pointer before
// each test. The usual order is to wait for the window, then for a drawn battle, then to give the
// window focus, because keys sent earlier could go elsewhere. Program's destructor stops the
// process, so a failed assertion leaves nothing running for the next test.
constexpr int SCREEN_W = 800, SCREEN_H = 600;
// These titles are search patterns, and the anchors keep them apart. Without the closing "$", the
// launcher pattern would also match the battle window, whose title begins with the same word.
const QString BATTLE_TITLE = "^Lumarch — Night shift$";
const QString LAUNCHER_TITLE = "^Lumarch$";

// One run of a program with its own preferences folder and log.
class Program {
 public:
  // A shared home lets two runs use the same settings file and log, which the single-instance
  // tests need. The caller owns that folder and must keep it alive longer than the Program.
  // Without one, the run uses its own temporary folder.
  explicit Program(const char* exe = LUMARCH_WATCH_EXE, const std::string& preferences = "{}",
                   QTemporaryDir* shared_home = nullptr)
      : exe_(exe), home_(shared_home ? shared_home : &own_home_) {
    settings_ = fs::path(home_->path().toStdString()) / "duskline" / "settings.json";
    fs::create_directories(settings_.parent_path());
    // An empty string leaves an existing file as it is, so a second run in a shared home does not
    // overwrite the first run's preferences.
    if (!preferences.empty()) std::ofstream(settings_) << preferences;
  }
  ~Program() { end(); }

  // The default bus address points at a socket path that does not exist, which keeps the desktop's
  // real session bus out of the test. A test that needs idle or lock state passes the address of
  // its own bus. Home, configuration and runtime folders are redirected as well, so runs with
  // separate homes do not meet.
  void start(const QStringList& args, const QByteArray& bus = "unix:path=/nonexistent") {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("SDL_AUDIODRIVER", "dummy");
    env.insert("HOME", home_->path());
    env.insert("XDG_CONFIG_HOME", home_->path());
    env.insert("XDG_RUNTIME_DIR", home_->path());
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(bus));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(exe_, args + QStringList{"--settings", QString::fromStdString(settings_.string())});
    ASSERT_TRUE(process_.waitForStarted());
  }
  // The exit status, or -1 when it had to be killed.
  int finish(int limit_ms = 20000) {
    if (!process_.waitForFinished(limit_ms)) {
      process_.kill();
      process_.waitForFinished();
      return -1;
    }
    // A crash, or death by an unhandled signal, also gives -1. A result of 0 therefore means that
    // the program left by itself and reported success.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  // Asks politely first, with SIGTERM on this platform, and kills after five seconds. Calling it
  // on a program that never started or has already left does nothing.
  void end() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  void send(int signal) { ::kill(static_cast<pid_t>(process_.processId()), signal); }
  // Reads the whole file anew on each call. A log that does not exist yet gives an empty string,
  // so callers can start polling before the program has written anything.
  std::string log() const {
    std::ifstream in(settings_.parent_path() / "duskline.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Matches any part of the log, including text written before the call. Callers can pass just the
  // stable start of a message, such as "tray icon " without the word that follows.
  bool logged(const std::string& line, int limit_ms = 20000) const {
    return wait_until([&] { return log().find(line) != std::string::npos; }, limit_ms);
  }
  const fs::path& settings() const { return settings_; }

 private:
  QString exe_;
  // Declared before the process, so it is destroyed after it, and the folder is still there while
  // the process object is cleaned up.
  QTemporaryDir own_home_;
  QTemporaryDir* home_;
  fs::path settings_;
  QProcess process_;
};

class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_xvfb(SCREEN_W, SCREEN_H, 2); }
  static void TearDownTestSuite() { stop_xvfb(); }
  void SetUp() override {
    ASSERT_FALSE(display.isEmpty());
    // The centre of the 800 by 600 screen. The pointer tests measure their distances from this
    // point, and the helm test relies on it too.
    xdotool({"mousemove", "--screen", "0", "400", "300"});
  }
};

// A full-screen battle has drawn on screen `screen`.
bool battle_drawn(int screen) {
  // The threshold of 0.01 lies well above the 0.001 that the tests accept as a dark screen, so a
  // few stray bright pixels do not count as a battle.
  return wait_until([&] { return light(screenshot(screen)).lit > 0.01; }, 30000);
}

}  // namespace

TEST_F(Desktop, WatchShowsTheBattlePausesAndReturnsToTheLauncher) {
  Program p;
  p.start({"--watch"});
  ASSERT_TRUE(p.logged("INFO:duskline.app:Started manual session on 1 display(s)"));
  ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000));
  ASSERT_TRUE(battle_drawn(0));
  focus(BATTLE_TITLE);
  QThread::msleep(500);
  // The running picture must be taken before Space is sent, since the dimming below is measured
  // against it.
  const QImage running = screenshot(0);
  keep(running, "desktop-watch-running");
  EXPECT_EQ(running.size(), QSize(SCREEN_W, SCREEN_H));
  EXPECT_LT(light(screenshot(1)).lit, 0.001) << "the primary display only";

  xdotool({"key", "space"});
  // Paused, the battle dims to 28 % of the intensity; only the card's texts stay bright.
  const bool dimmed =
      wait_until([&] { return light(screenshot(0)).bright < 0.5 * light(running).bright; }, 10000);
  ASSERT_TRUE(dimmed) << light(running).bright << " then " << light(screenshot(0)).bright;
  const QImage paused = screenshot(0);
  keep(paused, "desktop-watch-paused");
  EXPECT_GT(light(paused).lit, 0.001);
  EXPECT_EQ(visible_windows(LAUNCHER_TITLE), 0);

  xdotool({"key", "Escape"});  // while paused: the session ends and, being manual, the launcher returns
  EXPECT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 0; }, 10000));
  EXPECT_TRUE(wait_until([] { return visible_windows(LAUNCHER_TITLE) == 1; }, 10000));
  EXPECT_TRUE(p.running());
}

TEST_F(Desktop, EscapeFromARunningBattlePausesInsteadOfEnding) {
  Program p;
  p.start({"--watch"});
  ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000));
  ASSERT_TRUE(battle_drawn(0));
  focus(BATTLE_TITLE);
  // Escape has two meanings: it pauses a running battle and ends a paused one. This test sends it
  // once, so the window must still be there afterwards, only darker.
  const Light before = light(screenshot(0));
  xdotool({"key", "Escape"});
  EXPECT_TRUE(wait_until([&] { return light(screenshot(0)).bright < 0.5 * before.bright; }, 10000));
  EXPECT_EQ(visible_windows(BATTLE_TITLE), 1);
}

TEST_F(Desktop, PointerMovementEndsAWatchOnlyPastTenPixels) {
  Program p;
  p.start({"--watch"});
  ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000));
  ASSERT_TRUE(battle_drawn(0));
  QThread::msleep(900);                                   // past the 0.7 s grace
  xdotool({"mousemove", "--screen", "0", "406", "304"});  // 10 pixels away (Manhattan)
  QThread::msleep(800);
  EXPECT_EQ(visible_windows(BATTLE_TITLE), 1) << "10 pixels must not end the session";
  // From the start at 400,300 the first move gave 6 + 4 = 10 and this one gives 6 + 5 = 11. It is
  // a single pixel away from the previous position, so a program that compared just the last two
  // positions would fail here.
  xdotool({"mousemove", "--screen", "0", "406", "305"});  // 11 pixels
  EXPECT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 0; }, 10000));
  // Leaves time for a launcher to appear; checking at once could pass merely because it was not up
  // yet.
  QThread::msleep(300);
  EXPECT_EQ(visible_windows(LAUNCHER_TITLE), 0) << "a dismissal never brings the launcher back";
  EXPECT_TRUE(p.running());
}

// The inner block ends the first program before the second starts, so the window counted later
// belongs to the windowed run.
TEST_F(Desktop, ALetterEndsAWatchButNeverAWindowedSession) {
  {
    Program p;
    p.start({"--watch"});
    ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000));
    ASSERT_TRUE(battle_drawn(0));
    focus(BATTLE_TITLE);
    xdotool({"key", "a"});
    EXPECT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 0; }, 10000));
  }
  Program p;
  p.start({"--windowed"});
  ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000));
  ASSERT_TRUE(battle_drawn(0));
  focus(BATTLE_TITLE);
  // Waits out the grace period, so that surviving the input below is due to windowed mode and not
  // to the grace.
  QThread::msleep(900);
  xdotool({"key", "a"});
  // A jump of 300 + 200 = 500 pixels, far past the limit that ends a full-screen watch. Buttons 3
  // and 5 below are the right button and a wheel step down.
  xdotool({"mousemove", "--screen", "0", "100", "100"});
  xdotool({"click", "3"});
  xdotool({"click", "5"});
  QThread::msleep(800);
  EXPECT_EQ(visible_windows(BATTLE_TITLE), 1);
  keep(screenshot(0), "desktop-windowed");
}

TEST_F(Desktop, AllDisplaysGiveTwoDifferentBattlesAMissingOneThePrimary) {
  {
    Program p(LUMARCH_WATCH_EXE, R"({"display": "all"})");
    p.start({"--watch"});
    ASSERT_TRUE(p.logged("Started manual session on 2 display(s)"));
    ASSERT_TRUE(battle_drawn(0));
    ASSERT_TRUE(battle_drawn(1));
    QThread::msleep(300);
    const QImage a = screenshot(0), b = screenshot(1);
    keep(a, "desktop-all-0");
    keep(b, "desktop-all-1");
    EXPECT_NE(a, b) << "each display shows its own battle";
  }
  // The saved choice names a display that is not connected. The session must fall back to the
  // primary one, so screen 1 has to stay dark.
  Program p(LUMARCH_WATCH_EXE, R"({"display": "screen:unplugged|||"})");
  p.start({"--watch"});
  ASSERT_TRUE(p.logged("Started manual session on 1 display(s)"));
  ASSERT_TRUE(battle_drawn(0));
  QThread::msleep(500);
  EXPECT_LT(light(screenshot(1)).lit, 0.001);
}

TEST_F(Desktop, ASecondStartWakesTheFirstAndLeaves) {
  QTemporaryDir home;
  Program first(LUMARCH_WATCH_EXE, "{}", &home);
  first.start({"--resident"});
  ASSERT_TRUE(first.logged("INFO:duskline.app:Background ready; tray icon "));
  EXPECT_EQ(visible_windows(LAUNCHER_TITLE), 0);

  // Both a plain start and one asking for a battle must hand over to the resident program and exit
  // with 0. The launcher that shows up afterwards belongs to the first process, as its log
  // confirms.
  for (const QStringList& args : {QStringList{}, QStringList{"--watch"}}) {
    Program second(LUMARCH_WATCH_EXE, "", &home);
    second.start(args);
    EXPECT_EQ(second.finish(), 0) << args.join(' ').toStdString();
  }
  EXPECT_TRUE(wait_until([] { return visible_windows(LAUNCHER_TITLE) == 1; }, 10000));
  EXPECT_TRUE(first.logged("Preferences opened; tray icon "));
  EXPECT_EQ(visible_windows(BATTLE_TITLE), 0) << "the second start opens nothing of its own";
  keep(screenshot(0), "desktop-launcher");
}

TEST_F(Desktop, PreferencesInOtherFoldersRunSideBySideInOneFolderShareTheLock) {
  QTemporaryDir home, elsewhere;
  Program first(LUMARCH_WATCH_EXE, "{}", &home);
  first.start({"--resident"});
  ASSERT_TRUE(first.logged("Background ready"));

  Program beside(LUMARCH_WATCH_EXE, "{}", &elsewhere);
  beside.start({"--resident"});
  EXPECT_TRUE(beside.logged("Background ready")) << "another folder, another instance";

  // Same folder, another file name: the lock is shared but the activation socket is
  // not, so the second start can only say so, and leaves once the box is closed.
  QProcess second;
  // Started without Program, which would add its own settings.json to the arguments; this case
  // needs a different file name in the first run's folder.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  second.setProcessEnvironment(env);
  const QString other = QString::fromStdString((first.settings().parent_path() / "other.json").string());
  second.start(LUMARCH_WATCH_EXE, {"--settings", other});
  // Both resident programs keep their launchers hidden, so the one window with this title is the
  // message box.
  ASSERT_TRUE(wait_until([] { return visible_windows(LAUNCHER_TITLE) == 1; }, 15000)) << "the message box";
  keep(screenshot(0), "desktop-already-running");
  EXPECT_TRUE(second.state() != QProcess::NotRunning);
  // It asks to stay above other windows, so a full-screen battle never hides it.
  const QString box =
      x_tool("xdotool", {"search", "--onlyvisible", "--name", LAUNCHER_TITLE}).split('\n').value(0);
  EXPECT_TRUE(x_tool("xprop", {"-id", box, "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE"));
  focus(LAUNCHER_TITLE);
  xdotool({"key", "Return"});
  ASSERT_TRUE(second.waitForFinished(10000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(first.running());
}

TEST_F(Desktop, WatchWithWindowedOpensOneWindowOnAllDisplays) {
  Program p(LUMARCH_WATCH_EXE, R"({"display": "all"})");
  p.start({"--watch", "--windowed"});
  ASSERT_TRUE(p.logged("Started manual session on 1 display(s)"));
  EXPECT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000));
}

TEST_F(Desktop, IdleTimeStartsABattleAndALockEndsIt) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  // Reports 600000 ms, or 600 s, without input. That is already past the 30 s in the preferences,
  // so the battle can start without a real wait.
  ASSERT_TRUE(bus.serve({"--idle-ms", "600000"}));
  Program p(LUMARCH_WATCH_EXE, R"({"idle_enabled": true, "idle_seconds": 30})");
  p.start({"--resident"}, bus.address());
  ASSERT_TRUE(p.logged("Started automatic session on 1 display(s)", 20000));
  EXPECT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000));
  // The idle time stays the same and just the lock is added, so the end of the session can be put
  // down to the lock.
  ASSERT_TRUE(bus.serve({"--idle-ms", "600000", "--locked"}));
  EXPECT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 0; }, 20000));
  EXPECT_EQ(visible_windows(LAUNCHER_TITLE), 0);
  EXPECT_TRUE(p.running());
}

TEST_F(Desktop, PlayableHelmCardAfterSpace) {
  Program p(LUMARCH_SKYREACH_EXE);
  p.start({"--watch"});
  ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000));
  ASSERT_TRUE(battle_drawn(0));
  focus(BATTLE_TITLE);
  QThread::msleep(300);
  xdotool({"key", "space"});  // takes the fighter nearest the pointer, in the middle of the screen
  QThread::msleep(1500);
  keep(screenshot(0), "desktop-playable-helm");
  EXPECT_EQ(visible_windows(BATTLE_TITLE), 1) << "Space never ends a session";
  xdotool({"key", "Escape"});
  QThread::msleep(800);
  keep(screenshot(0), "desktop-playable-paused");
  // The first Escape paused the battle, so this second one ends it and brings the launcher back.
  xdotool({"key", "Escape"});
  EXPECT_TRUE(wait_until([] { return visible_windows(LAUNCHER_TITLE) == 1; }, 10000));
}

// A log-out's SIGTERM (or SIGHUP, or Ctrl+C's SIGINT) ends the program as "Quit" does, in every
// state; the playable edition's sound library must not swallow it once the helm is taken.
TEST_F(Desktop, StopSignalsQuitInEveryState) {
  struct Case {
    const char* name;
    const char* exe;
    QStringList args;
    bool take_helm;
    int signal;
  };
  // The second case sends Escape in place of Space and so is stopped while paused. The third has
  // no arguments, so it waits for the launcher and sends no key.
  const std::vector<Case> cases = {
      {"playable at the helm, SIGTERM", LUMARCH_SKYREACH_EXE, {"--watch"}, true, SIGTERM},
      {"playable paused, SIGINT", LUMARCH_SKYREACH_EXE, {"--windowed"}, false, SIGINT},
      {"watch launcher, SIGHUP", LUMARCH_WATCH_EXE, {}, false, SIGHUP},
  };
  for (const auto& c : cases) {
    Program p(c.exe);
    p.start(c.args);
    if (c.args.isEmpty()) {
      ASSERT_TRUE(wait_until([] { return visible_windows(LAUNCHER_TITLE) == 1; }, 30000)) << c.name;
    } else {
      ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000)) << c.name;
      ASSERT_TRUE(battle_drawn(0)) << c.name;
      focus(BATTLE_TITLE);
      QThread::msleep(300);
      xdotool({"key", c.take_helm ? "space" : "Escape"});
      QThread::msleep(1500);
    }
    p.send(c.signal);
    // A process killed by the signal's default action would give -1 here. Exit status 0 together
    // with the log line shows that the program caught the signal and shut down in order.
    EXPECT_EQ(p.finish(10000), 0) << c.name;
    EXPECT_NE(p.log().find("Stop signal received"), std::string::npos) << c.name;
  }
}

TEST_F(Desktop, SmokeSecondsQuitsCleanly) {
  Program p;
  p.start({"--windowed", "--smoke-seconds", "0.05"});
  EXPECT_EQ(p.finish(), 0);
  // The program has already exited, so its log is complete and a short limit is enough.
  EXPECT_TRUE(p.logged("Started manual session on 1 display(s)", 1000));
}

int main(int argc, char** argv) {
  // The test process needs no display of its own: it starts programs and tools, and Program::start
  // passes the virtual display to the child.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
