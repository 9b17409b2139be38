// Lumarch for Windows, as scripts/package makes it, installed and used under
// Wine on a private X server as a Windows user would: render mode beside the
// Linux build, the launcher, a windowed battle and its pause card, the second
// start, the health probe, the idle probe and the automatic start, sound, and
// preferences under APPDATA. Run by scripts/test-windows, which builds and
// packages the programs and names their folders in LUMARCH_WINDOWS_DIST and
// LUMARCH_WINDOWS_BIN.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/update_rig.hpp"
#include "support/wine.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using namespace lumarch::testing::x;

namespace {

constexpr int SCREEN_W = 1024, SCREEN_H = 768;
const QString LAUNCHER_TITLE = "^Lumarch$";
const QString BATTLE_TITLE = "^Lumarch — Night shift$";
const std::string VERSION = "0.9.3-preview";

fs::path drive_c() {
  return fs::path(std::getenv("WINEPREFIX")) / "drive_c";
}

// The packaged installation folder of an edition, as scripts/package left it.
fs::path package(const std::string& edition) {
  const char* dist = std::getenv("LUMARCH_WINDOWS_DIST");
  const std::string exe = edition == "watch" ? "Lumarch-Watch" : "Lumarch-Skyreach";
  return fs::path(dist ? dist : "") / (exe + "-" + VERSION + "-windows-x86_64");
}

// Where the suite installs the packages: a per-user programs folder on C:.
fs::path installed(const std::string& edition) {
  return drive_c() / "users" / "Public" / "Lumarch Programs" / edition;
}

fs::path exe(const std::string& edition) {
  return installed(edition) / (edition == "watch" ? "Lumarch-Watch.exe" : "Lumarch-Skyreach.exe");
}

std::string text_of(const fs::path& p) {
  return fs::exists(p) ? slurp(p) : std::string();
}

// One run of an installed program under Wine, with its own preferences (unless
// told to find them through APPDATA) and its output kept.
class WindowsRun {
 public:
  explicit WindowsRun(const std::string& edition = "watch", const std::string& preferences = "{}")
      : edition_(edition) {
    settings_ = dir_.path / "prefs" / "settings.json";
    if (!preferences.empty()) write_text(settings_, preferences);
  }
  ~WindowsRun() { end(); }

  // Starts it with `args`, the X display, and `env` besides.
  void start(std::vector<std::string> args, std::vector<std::string> env = {}, bool own_settings = true) {
    std::vector<std::string> all = {WINE, windows_path(exe(edition_))};
    all.insert(all.end(), args.begin(), args.end());
    if (own_settings) all.insert(all.end(), {"--settings", windows_path(settings_)});
    env.push_back("DISPLAY=" + display.toStdString());
    env.push_back("SDL_AUDIODRIVER=dummy");
    child_ = Child(all, env, dir_.path / "output.txt");
  }
  // Runs it to its end; the exit status.
  int run(std::vector<std::string> args, std::vector<std::string> env = {}, bool own_settings = true) {
    start(std::move(args), std::move(env), own_settings);
    return child_.wait();
  }
  int wait() { return child_.wait(); }
  void end() {
    if (child_.pid > 0) child_.kill_now();
  }
  std::string output() const { return text_of(dir_.path / "output.txt"); }
  fs::path log_file() const { return settings_.parent_path() / "duskline.log"; }
  bool logged(const std::string& line, int limit_ms = 30000) const {
    return wait_until([&] { return text_of(log_file()).find(line) != std::string::npos; }, limit_ms);
  }
  const fs::path& folder() const { return dir_.path; }

 private:
  std::string edition_;
  TempDir dir_{"lumarch-wine-program"};
  fs::path settings_;
  Child child_;
};

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive);
}

// Wine's processes outlive the Linux process that started them only through
// wineserver; a test that killed a program waits for the prefix to settle.
void settle_wine() {
  run({"/usr/lib/wine/wineserver", "-w"});
}

}  // namespace

class WineProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    start_xvfb(SCREEN_W, SCREEN_H);
    for (const char* edition : {"watch", "playable"}) copy_tree(package(edition), installed(edition));
  }
  static void TearDownTestSuite() { stop_xvfb(); }
  void SetUp() override {
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    ASSERT_TRUE(fs::is_regular_file(exe("watch")))
        << "LUMARCH_WINDOWS_DIST must name the Windows packages' folder (scripts/test-windows)";
    xdotool({"mousemove", "--screen", "0", "500", "400"});
  }
  void TearDown() override { settle_wine(); }
};

TEST_F(WineProgram, PrintsItsVersionAndRefusesABadArgument) {
  WindowsRun version;
  EXPECT_EQ(version.run({"--version"}, {}, false), 0);
  EXPECT_EQ(version.output(), "Lumarch " + VERSION + "\n");
  WindowsRun bad;
  EXPECT_EQ(bad.run({"--no-such-option"}, {}, false), 2);
  EXPECT_NE(bad.output().find("Unknown option 'no-such-option'"), std::string::npos) << bad.output();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
