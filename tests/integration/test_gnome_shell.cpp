// Lumarch on the real GNOME Shell 43 (headless, see support/gnome_shell.hpp):
// the program on Wayland and on X11 through Xwayland, input that GNOME counts
// injected through RemoteDesktop, GNOME's own lock screen, inhibitors, Do Not
// Disturb and overview, and the shell's own screenshots, looked at.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/gnome_shell.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using lumarch::testing::GnomeShell;
using lumarch::testing::TempDir;
using lumarch::testing::wait_until;

namespace {

bool in_namespaces = false;

void pause_for(int ms) {
  wait_until([] { return false; }, ms);
}

// Share of pixels with light in them: the battle draws on black.
double lit(const QImage& image) {
  if (image.isNull()) return -1;
  double n = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) n += qGray(image.pixel(x, y)) > 40;
  return n / ((image.width() / 2) * (image.height() / 2));
}

// Share of pixels that are exactly black: a full-screen battle is mostly black.
double black(const QImage& image) {
  if (image.isNull()) return -1;
  double n = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) n += (image.pixel(x, y) & 0xffffff) == 0;
  return n / ((image.width() / 2) * (image.height() / 2));
}

// A battle covers the screen: mostly black, with light in it.
bool covered(const QImage& shot) {
  return black(shot) > 0.5 && lit(shot) > 0.005;
}

// The screen once `shows` holds of it, or the last one taken at the limit: a
// window is on screen once the compositor has mapped it, which on a loaded
// machine can take seconds after the program says it is shown.
template <typename F>
QImage screen_when(GnomeShell& shell, F shows, int limit_ms = 15000) {
  QImage shot;
  wait_until([&] { return shows(shot = shell.screenshot()); }, limit_ms);
  return shot;
}

void keep(const QImage& image, const std::string& name) {
  QDir().mkpath(LUMARCH_SCREENSHOT_DIR);
  image.save(QString::fromStdString(std::string(LUMARCH_SCREENSHOT_DIR) + "/" + name + ".png"));
}

// One run of the watch program in the session, with preferences of its own.
class Program {
 public:
  Program(const QProcessEnvironment& env, const std::string& preferences) {
    std::ofstream(dir_.path / "settings.json") << preferences;
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(QString::fromStdString((dir_.path / "output.txt").string()));
  }
  ~Program() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished();
  }
  void start(const QStringList& args) {
    process_.start(
        LUMARCH_WATCH_EXE,
        args + QStringList{"--settings", QString::fromStdString((dir_.path / "settings.json").string())});
    process_.waitForStarted();
  }
  std::string log() const {
    std::ifstream in(dir_.path / "duskline.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string output() const {
    std::ifstream in(dir_.path / "output.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t count(const std::string& line) const {
    const std::string text = log();
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  bool logged(const std::string& line, int ms = 20000, std::size_t times = 1) const {
    return wait_until([&] { return count(line) >= times; }, ms);
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }
  QProcess& process() { return process_; }

 private:
  TempDir dir_{"lumarch-gnome-program"};
  QProcess process_;
};

struct Platform {
  const char* name;
  QProcessEnvironment (GnomeShell::*env)() const;
  // Where a new battle window first learns the pointer's position: from the
  // user's first movement on Wayland (GNOME tells a surface nothing before),
  // from Xwayland's own move of its stale pointer to the real spot on X11.
  bool first_told_by_the_user;
};
const Platform PLATFORMS[] = {{"wayland", &GnomeShell::wayland_env, true},
                              {"x11", &GnomeShell::x11_env, false}};

const char* const STARTED_MANUAL = "Started manual session on 1 display(s)";
const char* const STARTED_AUTOMATIC = "Started automatic session on 1 display(s)";
const char* const ENDED = "Session ended";

}  // namespace

class OnGnome : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!in_namespaces) return;
    shell = new GnomeShell({"1280x720"});
    // GNOME opens its overview once it has started, as after a log-in.
    wait_until([] { return shell->overview(); }, 10000);
  }
  static void TearDownTestSuite() {
    delete shell;
    shell = nullptr;
  }
  void SetUp() override {
    if (!in_namespaces) GTEST_SKIP() << "needs root for a session in namespaces of its own";
    ASSERT_TRUE(shell->ready()) << shell->log();
    // Leave the overview the shell opens with at log-in (a test of its own looks at that).
    shell->set_overview(false);
    ASSERT_TRUE(wait_until([] { return !shell->overview(); }, 5000));
    if (shell->locked()) shell->unlock();
    shell->move_pointer(1, 0);  // a user who was here just now
  }
  static GnomeShell* shell;
};
GnomeShell* OnGnome::shell = nullptr;

// The rule for a battle the user only watches is "more than 10 px": GNOME's
// pointer, moved through its own input, 10 px from where the window first
// saw it keeps the battle; 11 px ends it. On both back ends.
TEST_F(OnGnome, MotionOfTenPixelsKeepsAWatchedBattleAndElevenEndIt) {
  for (const Platform& platform : PLATFORMS) {
    SCOPED_TRACE(platform.name);
    Program program((shell->*platform.env)(), "{}");
    program.start({"--watch"});
    ASSERT_TRUE(program.logged(STARTED_MANUAL)) << program.log() << program.output();
    pause_for(1500);  // past the grace, the window on screen
    ASSERT_EQ(program.count(ENDED), 0u) << "ended by itself: " << program.log() << program.output();
    keep(shell->screenshot(), std::string("gnome-watch-") + platform.name);
    shell->move_pointer(1, 0);  // a twitch, which ended every watched battle on Wayland
    pause_for(400);
    EXPECT_EQ(program.count(ENDED), 0u) << "a twitch ended it";
    for (int i = platform.first_told_by_the_user ? 0 : 1; i < 10; ++i) shell->move_pointer(1, 0);
    pause_for(800);
    EXPECT_EQ(program.count(ENDED), 0u) << "10 px ended it";
    shell->move_pointer(1, 0);
    EXPECT_TRUE(program.logged(ENDED, 5000)) << "11 px did not end it";
    shell->move_pointer(-11, 0);
  }
}

// Automatic mode against GNOME's own idle time, and what ends an automatic
// battle: GNOME's lock screen, and an idle inhibitor.
TEST_F(OnGnome, AnAutomaticBattleStartsAfterTheIdleDelayAndALockOrAnInhibitorEndsIt) {
  for (const Platform& platform : PLATFORMS) {
    SCOPED_TRACE(platform.name);
    Program program((shell->*platform.env)(), R"({"idle_enabled": true, "idle_seconds": 30})");
    program.start({"--resident"});
    ASSERT_TRUE(program.logged("Background ready")) << program.log() << program.output();
    shell->move_pointer(1, 0);
    QElapsedTimer since_input;
    since_input.start();
    ASSERT_TRUE(program.logged(STARTED_AUTOMATIC, 45000)) << program.log();
    EXPECT_GE(since_input.elapsed(), 29000) << "started before the idle delay";
    pause_for(1500);
    EXPECT_EQ(program.count(ENDED), 0u) << "ended by itself: " << program.log();
    const QImage shot = screen_when(*shell, covered);
    keep(shot, std::string("gnome-automatic-") + platform.name);
    EXPECT_GT(lit(shot), 0.005) << "no battle on screen";
    EXPECT_GT(black(shot), 0.5) << "the battle does not cover the screen";

    // An idle inhibitor (a video playing, say) ends it within a poll or two.
    QProcess inhibitor;
    inhibitor.setProcessEnvironment(shell->env());
    inhibitor.start("gnome-session-inhibit", {"--inhibit", "idle", "--reason", "test", "sleep", "60"});
    EXPECT_TRUE(program.logged(ENDED, 8000)) << "the inhibitor did not end it";
    inhibitor.kill();
    inhibitor.waitForFinished();
    program.process().terminate();
    program.process().waitForFinished(5000);
  }
}

// GNOME's own Do Not Disturb switch (the notifications' show-banners setting):
// no battle starts while it is on, and one does once it is off again.
TEST_F(OnGnome, DoNotDisturbKeepsABattleFromStarting) {
  ASSERT_TRUE(shell->gsettings("org.gnome.desktop.notifications", "show-banners", "false"));
  Program program(shell->wayland_env(), R"({"idle_enabled": true, "idle_seconds": 30})");
  program.start({"--resident"});
  ASSERT_TRUE(program.logged("Background ready")) << program.log() << program.output();
  shell->move_pointer(1, 0);
  pause_for(36000);
  EXPECT_GT(shell->idle_seconds(), 34);
  EXPECT_EQ(program.count("Started automatic"), 0u) << "started under Do Not Disturb";
  ASSERT_TRUE(shell->gsettings("org.gnome.desktop.notifications", "show-banners", "true"));
  EXPECT_TRUE(program.logged(STARTED_AUTOMATIC, 8000)) << program.log();
}

// A full-screen battle that starts while the Activities overview is open (as
// it is right after a log-in) leaves the overview and covers the screen,
// instead of staying an unfocused thumbnail in it.
TEST_F(OnGnome, ABattleStartedOverTheOverviewCoversTheScreen) {
  for (const Platform& platform : PLATFORMS) {
    SCOPED_TRACE(platform.name);
    shell->set_overview(true);
    ASSERT_TRUE(wait_until([] { return shell->overview(); }, 5000));
    pause_for(500);
    Program program((shell->*platform.env)(), "{}");
    program.start({"--watch"});
    ASSERT_TRUE(program.logged(STARTED_MANUAL)) << program.log() << program.output();
    EXPECT_TRUE(wait_until([] { return !shell->overview(); }, 5000)) << "the overview stayed open";
    const QImage shot = screen_when(*shell, covered);
    keep(shot, std::string("gnome-over-the-overview-") + platform.name);
    EXPECT_GT(black(shot), 0.5) << "the battle does not cover the screen";
    EXPECT_GT(lit(shot), 0.005) << "no battle on screen";
    // It has the keyboard: Esc pauses it, a second Esc ends it.
    shell->press_key(1);  // KEY_ESC
    pause_for(500);
    shell->press_key(1);
    EXPECT_TRUE(program.logged(ENDED, 5000)) << "the battle does not have the keyboard";
  }
}

TEST_F(OnGnome, GnomesLockScreenEndsABattle) {
  Program program(shell->wayland_env(), "{}");
  program.start({"--watch"});
  ASSERT_TRUE(program.logged(STARTED_MANUAL)) << program.log() << program.output();
  pause_for(1000);
  shell->lock();
  EXPECT_TRUE(wait_until([] { return shell->locked(); }, 5000));
  EXPECT_TRUE(program.logged(ENDED, 8000)) << "the lock did not end it: " << program.log();
  keep(shell->screenshot(), "gnome-locked");
  shell->unlock();
  EXPECT_TRUE(wait_until([] { return !shell->locked(); }, 5000));
}

// Stock GNOME shows no tray icons: the launcher says so (and when GNOME's own
// blank screen comes), the log does not claim an icon, and a watched battle
// ended by the mouse leaves nothing running that nobody can see or reach.
TEST_F(OnGnome, NoTrayOnGnomeAndTheLauncherSaysWhenGnomeBlanksTheScreen) {
  ASSERT_TRUE(shell->gsettings("org.gnome.desktop.session", "idle-delay", "uint32 300"));
  {
    Program program(shell->wayland_env(), R"({"idle_seconds": 120})");
    program.start({});
    ASSERT_TRUE(program.logged("Preferences opened; tray icon hidden")) << program.log() << program.output();
    const QImage shot = screen_when(*shell, [](const QImage& i) { return lit(i) > 0.05; });
    keep(shot, "gnome-launcher");
    EXPECT_GT(lit(shot), 0.05) << "no launcher on screen";
  }
  Program program(shell->wayland_env(), "{}");
  program.start({"--watch"});
  ASSERT_TRUE(program.logged(STARTED_MANUAL)) << program.log() << program.output();
  pause_for(1500);
  shell->move_pointer(1, 0);
  pause_for(300);
  shell->move_pointer(20, 0);
  EXPECT_TRUE(program.logged(ENDED, 5000));
  EXPECT_TRUE(wait_until([&] { return !program.running(); }, 5000)) << "still running with nothing on screen";
  EXPECT_EQ(program.process().exitCode(), 0);
  shell->move_pointer(-21, 0);
}

// Two monitors: one battle on each, and the keyboard on the first display's.
class OnTwoGnomeMonitors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!in_namespaces) return;
    shell = new GnomeShell({"1280x720", "1024x768"});
    wait_until([] { return shell->overview(); }, 10000);
  }
  static void TearDownTestSuite() {
    delete shell;
    shell = nullptr;
  }
  static GnomeShell* shell;
};
GnomeShell* OnTwoGnomeMonitors::shell = nullptr;

TEST_F(OnTwoGnomeMonitors, OneBattlePerMonitorAndTheKeyboardOnTheFirst) {
  if (!in_namespaces) GTEST_SKIP() << "needs root for a session in namespaces of its own";
  ASSERT_TRUE(shell->ready()) << shell->log();
  for (const Platform& platform : PLATFORMS) {
    SCOPED_TRACE(platform.name);
    Program program((shell->*platform.env)(), R"({"display": "all"})");
    program.start({"--watch"});
    ASSERT_TRUE(program.logged("Started manual session on 2 display(s)"))
        << program.log() << program.output();
    EXPECT_TRUE(wait_until([] { return !shell->overview(); }, 5000));
    const auto monitors = [](const QImage& shot) {
      return std::pair(shot.copy(0, 0, 1280, 720), shot.copy(1280, 0, 1024, 768));
    };
    const QImage shot = screen_when(*shell, [&](const QImage& i) {
      return i.width() >= 2304 && covered(monitors(i).first) && covered(monitors(i).second);
    });
    keep(shot, std::string("gnome-two-monitors-") + platform.name);
    ASSERT_GE(shot.width(), 2304);
    const auto [first, second] = monitors(shot);
    EXPECT_GT(black(first), 0.5);
    EXPECT_GT(lit(first), 0.005);
    EXPECT_GT(black(second), 0.5);
    EXPECT_GT(lit(second), 0.005);
    if (!platform.first_told_by_the_user) {
      // X11: the window the desktop made active is the one on the first monitor.
      QProcess xprop;
      xprop.setProcessEnvironment((shell->*platform.env)());
      xprop.start("sh", {"-c",
                         "xwininfo -id $(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //') | "
                         "sed -n 's/.*Absolute upper-left X: *//p'"});
      xprop.waitForFinished(5000);
      EXPECT_EQ(xprop.readAllStandardOutput().trimmed(), "0") << "the keyboard is not on the first display";
    }
    shell->press_key(1);  // Esc pauses, a second Esc ends
    pause_for(400);
    shell->press_key(1);
    EXPECT_TRUE(program.logged(ENDED, 5000));
  }
}

int main(int argc, char** argv) {
  // Namespaces first, before any thread: the session, its buses and the programs share them.
  const bool listing = [&] {
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) return true;
    return false;
  }();
  if (!listing) in_namespaces = lumarch::testing::enter_private_namespaces();
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
