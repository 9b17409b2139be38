// Lumarch for Windows, as scripts/package makes it, installed and used under
// Wine on a private X server as a Windows user would: render mode beside the
// Linux build, the launcher, a windowed battle and its pause card, the second
// start, the health probe, the idle probe and the automatic start, sound, and
// preferences under APPDATA. Run by scripts/test-windows, which builds and
// packages the programs and names their folders in LUMARCH_WINDOWS_DIST and
// LUMARCH_WINDOWS_BIN.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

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

// The same program as Windows' screen saver, beside it.
fs::path screen_saver(const std::string& edition) {
  return installed(edition) / (edition == "watch" ? "Lumarch Stargaze.scr" : "Lumarch Skyreach.scr");
}

// The preferences folder of the prefix's user: Windows passes a screen saver no
// options, so it reads the preferences from there.
fs::path default_preferences() {
  return wine_profile() / "AppData" / "Roaming" / "duskline";
}

// The child's exit status once it ends within `limit_ms`; nothing if it runs on.
std::optional<int> exit_within(Child& child, int limit_ms) {
  std::optional<int> status;
  wait_until(
      [&] {
        int raw = 0;
        if (::waitpid(child.pid, &raw, WNOHANG) != child.pid) return false;
        child.pid = -1;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        return true;
      },
      limit_ms);
  return status;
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
    child_ = Child(all, windows_environment(env), dir_.path / "output.txt");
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

// What the idle probe reads: supported, seconds, locked, inhibited.
std::tuple<int, double, int, int> idle_probe() {
  TempDir d;
  Child c({WINE, windows_path(windows_bin() / "idle_probe.exe")}, {"DISPLAY=" + display.toStdString()},
          d.path / "out");
  c.wait();
  std::istringstream in(slurp(d.path / "out"));
  int supported = 0, locked = 0, inhibited = 0;
  double seconds = -1;
  in >> supported >> seconds >> locked >> inhibited;
  return {supported, seconds, locked, inhibited};
}

// Wine sees keys and pointer movement only when one of its own windows gets
// them (Windows sees all input): a launcher of its own takes a key here. True
// once the idle probe has seen it.
bool type_into_a_wine_window() {
  WindowsRun window;
  window.start({});
  if (!wait_until([] { return visible_windows(LAUNCHER_TITLE) >= 1; }, 60000)) return false;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    focus(LAUNCHER_TITLE);
    xdotool({"key", "shift"});
    xdotool({"mousemove", "--screen", "0", "520", "410"});
    xdotool({"mousemove", "--screen", "0", "500", "400"});
    if (std::get<1>(idle_probe()) < 3) return true;
  }
  return false;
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
  EXPECT_EQ(version.output(), "Lumarch " + VERSION + "\r\n");  // a Windows text stream
  WindowsRun bad;
  EXPECT_EQ(bad.run({"--no-such-option"}, {}, false), 2);
  EXPECT_NE(bad.output().find("Unknown option 'no-such-option'"), std::string::npos) << bad.output();
}

// In a command prompt of any code page the program's text reads as written:
// its help's dash, and a folder named in letters outside the code page.
TEST_F(WineProgram, ItsTextReadsRightInAConsoleOfAnyCodePage) {
  const fs::path folder = drive_c() / "users" / "Public" / "Lumarch Programs" / "Łódź 東京";
  copy_tree(installed("watch"), folder);
  TempDir d;
  const auto shown = [&](const std::string& code_page, const std::vector<std::string>& args) {
    std::vector<std::string> all = {WINE, windows_path(windows_bin() / "console_capture.exe"), code_page,
                                    windows_path(folder / "Lumarch-Watch.exe")};
    all.insert(all.end(), args.begin(), args.end());
    Child c(all, {"DISPLAY=" + display.toStdString()}, d.path / "out");
    const int status = c.wait();
    return std::make_pair(status, text_of(d.path / "out"));
  };
  for (const char* code_page : {"437", "850", "1252", "932", "65001"}) {
    SCOPED_TRACE(std::string("code page ") + code_page);
    const auto help = shown(code_page, {"--help"});
    EXPECT_EQ(help.first, 0);
    EXPECT_NE(help.second.find("Lumarch — a Vuvazadizov Ozuza Zo Screensaver"), std::string::npos) << help.second;
    EXPECT_EQ(shown(code_page, {"--version"}).second.rfind("Lumarch " + VERSION + "\n", 0), 0u);
    const auto removal = shown(code_page, {"--uninstall", "--settings", windows_path(d.path / "prefs" / "settings.json")});
    EXPECT_EQ(removal.first, 0);
    EXPECT_NE(removal.second.find("The installation folder stays: " + windows_path(folder)), std::string::npos)
        << removal.second;
  }
  fs::remove_all(folder);
}

// Render mode: the same seed, size and time give the same frame as the Linux
// build, pixel for pixel, also after long battles (the battle's math is its
// own, as the two C libraries differ in the last bit and the battle is chaotic).
TEST_F(WineProgram, RenderGivesTheLinuxBuildsFrame) {
  const char* linux_watch = std::getenv("LUMARCH_LINUX_WATCH");
  ASSERT_TRUE(linux_watch) << "LUMARCH_LINUX_WATCH must name the Linux build's Lumarch-Watch";
  struct Case {
    const char* seed;
    const char* time;
  };
  for (const Case c : {Case{"417", "14"}, Case{"7", "280"}, Case{"5", "1600"}}) {
    SCOPED_TRACE(std::string("seed ") + c.seed + " at " + c.time + " s");
    WindowsRun windows;
    const fs::path win_png = windows.folder() / "windows.png", linux_png = windows.folder() / "linux.png";
    const std::vector<std::string> args = {"--width", "960",  "--height", "540",
                                           "--seed",  c.seed, "--time",   c.time};
    std::vector<std::string> render = {"--render", windows_path(win_png)};
    render.insert(render.end(), args.begin(), args.end());
    ASSERT_EQ(windows.run(render, {}, false), 0) << windows.output();
    std::vector<std::string> native = {linux_watch, "--render", linux_png.string()};
    native.insert(native.end(), args.begin(), args.end());
    ASSERT_EQ(run(native), 0);

    const QImage a(QString::fromStdString(win_png.string())), b(QString::fromStdString(linux_png.string()));
    ASSERT_FALSE(a.isNull());
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_GT(light(a).lit, 0.01) << "a battle was drawn";
  }
}

// The launcher, a windowed battle and its pause card, seen on the X display.
TEST_F(WineProgram, LauncherWindowedBattleAndPauseCard) {
  WindowsRun launcher;
  launcher.start({});
  ASSERT_TRUE(wait_until([] { return visible_windows(LAUNCHER_TITLE) == 1; }, 60000)) << "no launcher";
  const QString id =
      x_tool("xdotool", {"search", "--onlyvisible", "--name", LAUNCHER_TITLE}).split('\n').value(0);
  EXPECT_EQ(x_tool("xdotool", {"getwindowname", id}), "Lumarch");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const QImage shown = screenshot(0);
  keep(shown, "wine-launcher");
  EXPECT_GT(light(shown).lit, 0.05) << "the launcher was drawn";
  launcher.end();
  settle_wine();

  WindowsRun windowed;
  windowed.start({"--windowed"});
  ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 60000)) << "no battle window";
  ASSERT_TRUE(windowed.logged("Started manual session on 1 display(s)"));
  // Qt's native Windows style, loaded from the styles folder beside the program,
  // and a real default font (Wine's own Tahoma, which the rig puts in the prefix), not a stand-in.
  EXPECT_TRUE(windowed.logged("on windows, windowsvista style, Tahoma 8.25 pt"))
      << text_of(windowed.log_file());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const QImage running = screenshot(0);
  keep(running, "wine-windowed");
  EXPECT_GT(light(running).lit, 0.01) << "the battle was drawn";
  focus(BATTLE_TITLE);
  xdotool({"key", "space"});  // the watch edition pauses
  ASSERT_TRUE(wait_until([&] { return light(screenshot(0)).bright < 0.5 * light(running).bright; }, 15000))
      << "the paused battle dims";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  keep(screenshot(0), "wine-paused");
}

// Qt's own settings reach the Windows program from the test, as they reach a
// Linux one: here the style that Qt is told to take.
TEST_F(WineProgram, QtSettingsReachTheProgram) {
  WindowsRun fusion;
  fusion.start({"--resident"}, {"QT_STYLE_OVERRIDE=fusion"});
  EXPECT_TRUE(fusion.logged("on windows, fusion style")) << text_of(fusion.log_file());
}

// One instance per preferences folder: a second start finds the first through
// its named pipe, which brings its launcher forward, and exits 0.
TEST_F(WineProgram, ASecondStartBringsTheFirstOnesLauncherForward) {
  WindowsRun first;
  first.start({"--resident"});
  ASSERT_TRUE(first.logged("Background ready")) << text_of(first.log_file());
  EXPECT_EQ(visible_windows(LAUNCHER_TITLE), 0);

  std::vector<std::string> second = {WINE, windows_path(exe("watch")), "--settings",
                                     windows_path(first.folder() / "prefs" / "settings.json")};
  EXPECT_EQ(run(second, {"DISPLAY=" + display.toStdString()}), 0);
  EXPECT_TRUE(wait_until([] { return visible_windows(LAUNCHER_TITLE) == 1; }, 30000))
      << "the first instance's launcher did not come forward";
}

// A lock file that no running copy holds stops no start, whatever it says: the
// one a hard kill leaves (Wine soon gives its process id to another program,
// or to the next copy itself), an empty one, a cut one.
TEST_F(WineProgram, AStartAfterAHardKillTakesTheLockOver) {
  WindowsRun run;
  run.start({"--resident"});
  ASSERT_TRUE(run.logged("Background ready")) << text_of(run.log_file());
  run.end();
  settle_wine();
  const fs::path lock = run.log_file().parent_path() / "instance.lock";
  ASSERT_TRUE(fs::exists(lock)) << "the hard kill left no lock behind";
  for (const char* left : {"as the kill left it", "", "1"}) {
    SCOPED_TRACE(left);
    if (*left != 'a') write_text(lock, left);
    fs::remove(run.log_file());
    run.start({"--resident"});
    EXPECT_TRUE(run.logged("Background ready")) << text_of(run.log_file());
    EXPECT_EQ(visible_windows(LAUNCHER_TITLE), 0) << "a box came up";
    run.end();
    settle_wine();
  }
}

// The update helper's health probe: the exact acknowledgement, exit 0.
TEST_F(WineProgram, HealthProbeWritesTheAcknowledgement) {
  WindowsRun probe;
  const fs::path health = probe.folder() / "health.json";
  const std::string token = "0123456789abcdef0123456789abcdef-token";
  EXPECT_EQ(
      probe.run({"--update-health-file", windows_path(health), "--update-health-token", token}, {}, false), 0)
      << probe.output();
  EXPECT_EQ(text_of(health), "{\"token\": \"" + token + "\", \"version\": \"" + VERSION + "\"}");
}

// The Windows idle probe reads Wine's input clock: idle time grows while
// nothing happens and starts again after a key.
TEST_F(WineProgram, IdleProbeSeesInputOnTheDisplay) {
  const auto [supported, before, locked, inhibited] = idle_probe();
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(inhibited, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double later = std::get<1>(idle_probe());
  EXPECT_GE(later, before + 2.5);
  EXPECT_TRUE(type_into_a_wine_window()) << "before " << before << ", later " << later;
}

// Automatic mode: waiting in the background, the program starts a full-screen
// battle once nobody has touched the machine for the idle delay.
TEST_F(WineProgram, ResidentStartsABattleAfterTheIdleDelay) {
  ASSERT_TRUE(type_into_a_wine_window());
  WindowsRun resident("watch", R"({"idle_enabled": true, "idle_seconds": 30})");
  resident.start({"--resident"});
  ASSERT_TRUE(resident.logged("Background ready"));
  const auto since_input = std::chrono::steady_clock::now();
  EXPECT_FALSE(resident.logged("Started automatic session", 15000))
      << "started before the idle delay: " << text_of(resident.log_file());
  EXPECT_TRUE(resident.logged("Started automatic session on 1 display(s)", 60000))
      << text_of(resident.log_file());
  EXPECT_GE(std::chrono::steady_clock::now() - since_input, std::chrono::seconds(20));
  EXPECT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 10000));
  EXPECT_TRUE(wait_until([] { return light(screenshot(0)).lit > 0.01; }, 10000));
  keep(screenshot(0), "wine-automatic");
}

// The playable edition's sound: SDL's disk driver stands in for the sound card
// and receives the mixed music once a ship is under the helm.
TEST_F(WineProgram, PlayableEditionSoundReachesTheDevice) {
  WindowsRun playable("playable");
  const fs::path sink = playable.folder() / "sound.raw";
  playable.start({"--windowed"}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + windows_path(sink)});
  ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 60000));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  focus(BATTLE_TITLE);
  xdotool({"key", "space"});  // takes the helm: the music starts
  EXPECT_TRUE(wait_until(
      [&] {
        const std::string raw = text_of(sink);
        return raw.size() > 44100 && raw.find_first_not_of('\0') != std::string::npos;
      },
      20000))
      << "no sound reached the device";
  EXPECT_EQ(text_of(playable.log_file()).find("Audio unavailable"), std::string::npos)
      << text_of(playable.log_file());
}

// Preferences under APPDATA, also for a profile whose path has letters outside
// every Windows code page's reach.
TEST_F(WineProgram, PreferencesLiveUnderAppDataWithANonAsciiProfile) {
  const fs::path roaming = drive_c() / "users" / "Łukasz Żółć 東京" / "AppData" / "Roaming";
  fs::remove_all(roaming.parent_path().parent_path());
  fs::create_directories(roaming);
  // Wine sets APPDATA for every program it starts from the profile's entry in
  // its registry; the test points that entry at the new profile for one run.
  TempDir d;
  const auto appdata = [&d](const std::string& value) {
    Child reg({WINE, "reg", "add", "HKCU\\Volatile Environment", "/v", "APPDATA", "/d", value, "/f"}, {},
              d.path / "reg.out");
    return reg.wait();
  };
  Child query({WINE, "reg", "query", "HKCU\\Volatile Environment", "/v", "APPDATA"}, {}, d.path / "out");
  query.wait();
  const std::string answer = slurp(d.path / "out");
  const auto at = answer.find("REG_SZ");
  ASSERT_NE(at, std::string::npos) << answer;
  std::string before = answer.substr(answer.find_first_not_of(' ', at + 6));
  before.erase(before.find_first_of("\r\n"));
  ASSERT_EQ(appdata(windows_path(roaming)), 0);
  WindowsRun run_once;
  const int status = run_once.run({"--resident", "--smoke-seconds", "3"}, {}, false);
  EXPECT_EQ(appdata(before), 0);
  EXPECT_EQ(status, 0) << run_once.output();
  const std::string log = text_of(roaming / "duskline" / "duskline.log");
  EXPECT_NE(log.find("Background ready"), std::string::npos) << log;
  fs::remove_all(roaming.parent_path().parent_path());
}

// The Windows package as the update system receives it: its envelope verifies
// for "windows-x86_64", its archive for the manifest, and the tree extracted
// from it passes the staged-tree check (the exact file set, no links) with
// "Lumarch-Watch.exe" as the program and "win32" as the build's platform.
TEST_F(WineProgram, ThePackagePassesTheUpdateChecks) {
  namespace u = lumarch::update;
  const fs::path dist = package("watch").parent_path();
  const std::string base = "lumarch-watch-" + VERSION + "-windows-x86_64";
  const fs::path archive = dist / (base + ".zip");
  const json envelope = json::parse(slurp(dist / (base + ".release.json")));
  const json manifest = u::verify_release(envelope, "watch", "windows-x86_64", "0.9.2-preview");
  EXPECT_EQ(manifest["platform"], "windows-x86_64");
  EXPECT_EQ(manifest["artifact"], base + ".zip");
  u::verify_archive(archive, manifest);
  EXPECT_NE(message_of([&] { u::verify_release(envelope, "watch", "linux-x86_64", "0.9.2-preview"); }), "")
      << "a Windows release is not offered to Linux";

  TempDir d;
  // The staged-tree check refuses a link anywhere above the stage; the cache may be reached through one.
  const fs::path stage = fs::canonical(d.path) / "job" / "stage";
  fs::create_directories(stage.parent_path());
  EXPECT_EQ(u::extract_verified(archive, stage, manifest), "Lumarch-Watch.exe");
  EXPECT_EQ(json::parse(slurp(stage / "BUILD-INFO.json"))["platform"], "win32");
  const json plan = {{"release", envelope},          {"edition", "watch"},
                     {"platform", "windows-x86_64"}, {"current_version", "0.9.2-preview"},
                     {"archive", archive.string()},  {"stage_dir", stage.string()},
                     {"version", VERSION},           {"executable", "Lumarch-Watch.exe"}};
  EXPECT_EQ(message_of([&] { u::validate_staged_plan(plan); }), "");
  // What the installation needs beside the program is all in the archive.
  for (const char* file :
       {"Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6Network.dll", "libstdc++-6.dll",
        "platforms/qwindows.dll", "styles/qwindowsvistastyle.dll", "_updater/Lumarch-Update.exe",
        "assets/icon-32.png", "assets/audio/neon-circuit.wav"})
    EXPECT_TRUE(fs::is_regular_file(stage / file)) << file;
  EXPECT_FALSE(fs::exists(stage / "lumarch-watch.desktop")) << "no Linux menu entry in a Windows package";
}

// A resource of a Windows program as wrestool (icoutils) reads it from the file.
std::string resource(const fs::path& program, int type) {
  TempDir d;
  Child c({"wrestool", "--extract", "--raw", "--type=" + std::to_string(type), program.string()}, {},
          d.path / "out");
  c.wait();
  return slurp(d.path / "out");
}

// The version resource's strings, by name: UTF-16 name, padding, UTF-16 value.
std::map<std::string, std::string> version_strings(const std::string& resource) {
  std::string text;  // ASCII of the UTF-16 text; '\0' between strings, '?' for the rest
  for (std::size_t i = 0; i + 1 < resource.size(); i += 2) {
    const unsigned c = static_cast<unsigned char>(resource[i]) | static_cast<unsigned char>(resource[i + 1])
                                                                     << 8;
    text += c == 0 ? '\0' : c == 0xa9 ? '@' : c < 0x7f && c >= 0x20 ? static_cast<char>(c) : '?';
  }
  std::map<std::string, std::string> out;
  for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                           "OriginalFilename", "ProductName", "ProductVersion"}) {
    const auto at = text.find(std::string(name) + '\0');
    if (at == std::string::npos) continue;
    auto value = text.find_first_not_of('\0', at + std::strlen(name));
    // A value's length word may stand before it as one odd character.
    if (value != std::string::npos && text[value] == '?') value = text.find_first_not_of('\0', value + 1);
    if (value != std::string::npos) out[name] = text.substr(value, text.find('\0', value) - value);
  }
  return out;
}

// What Explorer's properties and the loader read of every program a package
// holds: its version strings and its manifest.
TEST_F(WineProgram, EveryProgramSaysWhatItIsToWindows) {
  const struct {
    fs::path program;
    std::string description;
  } programs[] = {
      {package("watch") / "Lumarch-Watch.exe", "Lumarch Stargaze, the neon space battle screensaver"},
      {package("playable") / "Lumarch-Skyreach.exe",
       "Lumarch Skyreach, the playable neon space battle screensaver"},
      {package("watch") / "_updater" / "Lumarch-Update.exe", "Lumarch update helper"},
      {package("watch") / "Lumarch Stargaze.scr", "Lumarch Stargaze screen saver, the neon space battle"},
      {package("playable") / "Lumarch Skyreach.scr",
       "Lumarch Skyreach screen saver, the playable neon space battle"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program.filename().string());
    const auto strings = version_strings(resource(p.program, 16));
    EXPECT_EQ(strings,
              (std::map<std::string, std::string>{{"CompanyName", "Duskline"},
                                                  {"FileDescription", p.description},
                                                  {"FileVersion", VERSION},
                                                  {"InternalName", p.program.stem().string()},
                                                  {"LegalCopyright", "Copyright @ Duskline"},
                                                  {"OriginalFilename", p.program.filename().string()},
                                                  {"ProductName", "Lumarch"},
                                                  {"ProductVersion", VERSION}}));
    const std::string manifest = resource(p.program, 24);
    for (const char* part : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                             "PerMonitorV2</dpiAwareness>",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                             "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"})
      EXPECT_NE(manifest.find(part), std::string::npos) << part << "\n" << manifest;
    if (p.program.extension() == ".scr") {
      // The name the Screen Saver Settings list: string 1, in UTF-16.
      std::string name;
      for (char c : p.program.stem().string()) name += {c, '\0'};
      EXPECT_NE(resource(p.program, 6).find(name), std::string::npos);
    }
  }
}

// Windows' screen-saver start ("/s"): a full-screen battle on the display the
// preferences choose, which pointer movement ends as it ends an automatic
// session; nothing written, no lock taken.
TEST_F(WineProgram, TheScreenSaverShowsAFullScreenBattleThatThePointerEnds) {
  fs::remove_all(default_preferences());
  TempDir d;
  const std::vector<std::string> env = {"DISPLAY=" + display.toStdString(), "SDL_AUDIODRIVER=dummy",
                                        "LUMARCH_FRAME_STATS=1"};
  Child saver({WINE, windows_path(screen_saver("watch")), "/S"}, env, d.path / "out");
  const fs::path log = default_preferences() / "duskline.log";
  ASSERT_TRUE(wait_until([&] { return text_of(log).find("Started automatic session on 1 display(s)") !=
                                      std::string::npos; },
                         60000))
      << text_of(log) << text_of(d.path / "out");
  ASSERT_TRUE(wait_until([] { return visible_windows(BATTLE_TITLE) == 1; }, 30000));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(window_area(BATTLE_TITLE), QRect(0, 0, SCREEN_W, SCREEN_H));
  const QImage shown = screenshot(0);
  keep(shown, "wine-screen-saver");
  EXPECT_GT(light(shown).lit, 0.01) << "a battle fills the screen";

  std::optional<int> status;
  for (int attempt = 0; attempt < 10 && !status; ++attempt) {
    xdotool({"mousemove", "--screen", "0", std::to_string(300 + 40 * attempt).c_str(), "300"});
    status = exit_within(saver, 1000);
  }
  ASSERT_TRUE(status) << "the pointer did not end the screen saver";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(visible_windows(BATTLE_TITLE), 0);
  EXPECT_FALSE(fs::exists(default_preferences() / "settings.json")) << "the screen saver writes no preferences";
  // Windows paints a window into an image in memory, which the battle is drawn straight into.
  const std::string logged = text_of(log);
  std::smatch frames;
  ASSERT_TRUE(std::regex_search(logged, frames, std::regex(R"((\d+) of (\d+) drawn in place)"))) << logged;
  EXPECT_EQ(frames[1], frames[2]);
  EXPECT_GT(std::stoi(frames[2]), 30);
  fs::remove_all(default_preferences());
}

// The settings' preview ("/p HANDLE"): a battle in a child window of another
// program's window, covering its client area as that changes, taking no input,
// and ending when that window is destroyed while its program still runs. Wine
// composites no child window of another process into its parent (a plain GDI
// child stays as unseen as ours), so the pixels are the X11 test's
// (hosted_battle_tests, the same window code); here the host reports the
// child, and the log its first frame.
TEST_F(WineProgram, ThePreviewIsAChildOfItsParentAndEndsWithIt) {
  fs::remove_all(default_preferences());
  TempDir d;
  const std::vector<std::string> env = {"DISPLAY=" + display.toStdString(), "SDL_AUDIODRIVER=dummy"};
  Child host({WINE, windows_path(windows_bin() / "preview_host.exe"), "200", "150", "384", "288", "14"}, env,
             d.path / "host");
  unsigned long long handle = 0;
  int x = 0, y = 0, width = 0, height = 0;
  ASSERT_TRUE(wait_until(
      [&] {
        std::istringstream in(text_of(d.path / "host"));
        return static_cast<bool>(in >> handle >> x >> y >> width >> height);
      },
      60000));
  EXPECT_EQ(QRect(x, y, width, height), QRect(200, 150, 384, 288));

  Child preview({WINE, windows_path(screen_saver("watch")), "/p", std::to_string(handle)}, env,
                d.path / "preview");
  const fs::path log = default_preferences() / "duskline.log";
  EXPECT_TRUE(wait_until([&] { return text_of(log).find("First frame drawn in window") != std::string::npos; },
                         30000))
      << text_of(log) << text_of(d.path / "preview");
  EXPECT_NE(text_of(log).find("Drawing a battle in window " + QString::number(handle, 16).prepend("0x").toStdString() +
                              ", 384×288 pixels"),
            std::string::npos)
      << text_of(log);
  EXPECT_EQ(visible_windows(BATTLE_TITLE), 0) << "no window of its own";
  keep(screenshot(0).copy(QRect(x - 40, y - 40, width + 80, height + 80)), "wine-screen-saver-preview");

  // The host shrinks its window at 10 s, reports its children at 13 s, and
  // destroys the window at 14 s; its program runs on for 4 s more.
  const std::optional<int> status = exit_within(preview, 20000);
  ASSERT_TRUE(status) << "the preview outlived its parent window\n" << text_of(d.path / "preview");
  EXPECT_EQ(*status, 0);
  EXPECT_NE(text_of(d.path / "host").find("\nchild 320 240 1 "), std::string::npos)
      << "one visible child covering the client area after it shrank:\n" << text_of(d.path / "host");
  EXPECT_FALSE(exit_within(host, 0)) << "it ended with the window, not with the program";
  host.wait();
  EXPECT_NE(text_of(log).find("is gone; the battle in it ends"), std::string::npos) << text_of(log);

  // A handle of no window: a clear message and status 1.
  Child nowhere({WINE, windows_path(screen_saver("watch")), "/p:" + std::to_string(handle)}, env,
                d.path / "nowhere");
  EXPECT_EQ(exit_within(nowhere, 60000), std::optional<int>(1));
  EXPECT_NE(text_of(d.path / "nowhere").find("There is no window " + std::to_string(handle)), std::string::npos)
      << text_of(d.path / "nowhere");
  fs::remove_all(default_preferences());
}

// "/c" and a start with no argument: the preferences, that is the launcher.
TEST_F(WineProgram, TheScreenSaversSettingsAreTheLauncher) {
  fs::remove_all(default_preferences());
  TempDir d;
  const std::vector<std::string> env = {"DISPLAY=" + display.toStdString(), "SDL_AUDIODRIVER=dummy"};
  for (const char* form : {"/c", ""}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args = {WINE, windows_path(screen_saver("playable"))};
    if (*form) args.emplace_back(form);
    Child settings(args, env, d.path / "out");
    EXPECT_TRUE(wait_until([] { return visible_windows(LAUNCHER_TITLE) == 1; }, 60000)) << text_of(d.path / "out");
    if (std::string(form) == "/c") {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      keep(screenshot(0), "wine-screen-saver-settings");
    }
    settings.kill_now();
    settle_wine();
  }
  Child bad({WINE, windows_path(screen_saver("watch")), "/x"}, env, d.path / "bad");
  EXPECT_EQ(bad.wait(), 2);
  EXPECT_NE(text_of(d.path / "bad").find("error: Unexpected argument: /x"), std::string::npos)
      << text_of(d.path / "bad");
  fs::remove_all(default_preferences());
}

// Windows' per-user screen-saver setting: made this installation's, read back,
// left alone by another installation's uninstall, removed by its own.
TEST_F(WineProgram, TheScreenSaverSettingIsSetAndRemovedByItsOwnInstallationOnly) {
  TempDir d;
  const auto setting = [&](const std::string& verb, const fs::path& folder) {
    Child c({WINE, windows_path(windows_bin() / "desktop_entries.exe"), verb, "watch", windows_path(folder)},
            {"DISPLAY=" + display.toStdString()}, d.path / "out");
    const int status = c.wait();
    std::string out = text_of(d.path / "out");
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return std::make_pair(status, out);
  };
  const auto registry = [&](const char* value) {
    Child c({WINE, "reg", "query", "HKCU\\Control Panel\\Desktop", "/v", value}, {}, d.path / "reg");
    c.wait();
    return text_of(d.path / "reg");
  };
  const fs::path mine = installed("watch"), other = drive_c() / "users" / "Public" / "Lumarch Programs" / "other";
  copy_tree(mine, other);

  EXPECT_EQ(setting("is", mine), std::make_pair(0, std::string("0\n")));
  EXPECT_EQ(setting("use", mine).first, 0) << setting("use", mine).second;
  EXPECT_NE(registry("SCRNSAVE.EXE").find(windows_path(screen_saver("watch"))), std::string::npos)
      << registry("SCRNSAVE.EXE");
  EXPECT_NE(registry("ScreenSaveActive").find("REG_SZ    1"), std::string::npos) << registry("ScreenSaveActive");
  EXPECT_EQ(setting("is", mine), std::make_pair(0, std::string("1\n")));
  EXPECT_EQ(setting("is", other), std::make_pair(0, std::string("0\n")));

  EXPECT_EQ(setting("uninstall", other), std::make_pair(0, std::string()));
  EXPECT_EQ(setting("is", mine), std::make_pair(0, std::string("1\n"))) << "another installation's is kept";
  EXPECT_EQ(setting("uninstall", mine),
            std::make_pair(0, "Removed Lumarch as the Windows screen saver: " +
                                  windows_path(screen_saver("watch")) + "\n"));
  EXPECT_EQ(registry("SCRNSAVE.EXE").find("REG_SZ"), std::string::npos) << registry("SCRNSAVE.EXE");

  fs::remove(other / "Lumarch Stargaze.scr");
  const auto missing = setting("use", other);
  EXPECT_EQ(missing.first, 1);
  EXPECT_NE(missing.second.find("This installation has no screen saver file"), std::string::npos) << missing.second;
  fs::remove_all(other);
}

// The Run values: one edition starts at log-in, and a moved installation's
// next start takes its Run value along.
TEST_F(WineProgram, OneEditionStartsAtLogInAndTheRunValueFollowsAMove) {
  TempDir d;
  const auto entries = [&](const std::string& verb, const std::string& edition, const fs::path& folder) {
    Child c({WINE, windows_path(windows_bin() / "desktop_entries.exe"), verb, edition, windows_path(folder)},
            {"DISPLAY=" + display.toStdString()}, d.path / "out");
    const int status = c.wait();
    std::string out = text_of(d.path / "out");
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return std::make_pair(status, out);
  };
  const auto run_values = [&] {
    Child c({WINE, "reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"}, {},
            d.path / "reg");
    c.wait();
    return text_of(d.path / "reg");
  };
  const fs::path programs = drive_c() / "users" / "Public" / "Lumarch Programs";
  const fs::path watch = programs / "login-watch", playable = programs / "login-skyreach";
  copy_tree(installed("watch"), watch);
  copy_tree(installed("playable"), playable);

  EXPECT_EQ(entries("login", "watch", watch), std::make_pair(0, std::string("\n")));
  EXPECT_NE(run_values().find("Lumarch Stargaze    REG_SZ    \"" + windows_path(watch / "Lumarch-Watch.exe") +
                              "\" --resident"),
            std::string::npos)
      << run_values();
  EXPECT_EQ(entries("login", "playable", playable),
            std::make_pair(0, std::string("Lumarch Stargaze no longer starts when you log in: one edition starts "
                                          "at a time.\n")));
  EXPECT_EQ(run_values().find("Lumarch Stargaze    REG_SZ"), std::string::npos) << run_values();
  EXPECT_NE(run_values().find("Lumarch Skyreach    REG_SZ"), std::string::npos) << run_values();

  // Moved: the next packaged start's upkeep follows it.
  const fs::path moved = programs / "login-skyreach-moved";
  fs::remove_all(moved);
  fs::rename(playable, moved);
  const auto upkeep = entries("ensure", "playable", moved);
  EXPECT_NE(upkeep.second.find("the start at log-in now starts this installation"), std::string::npos)
      << upkeep.second;
  EXPECT_NE(run_values().find("Lumarch Skyreach    REG_SZ    \"" + windows_path(moved / "Lumarch-Skyreach.exe") +
                              "\" --resident"),
            std::string::npos)
      << run_values();
  EXPECT_EQ(entries("uninstall", "playable", moved).first, 0);
  EXPECT_EQ(run_values().find("Lumarch Skyreach"), std::string::npos) << run_values();
  for (const fs::path& folder : {watch, moved, programs / "menu"}) fs::remove_all(folder);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
