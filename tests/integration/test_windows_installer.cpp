// The Windows installer under Wine, as a user and an administrator of managed
// machines would use it: a silent per-user install, its entry in Apps &
// features, the program started from its Start-menu shortcut (also at 144
// dpi), an upgrade over a running copy that keeps the preferences, the
// version kept right after a self-update, a silent uninstall that leaves
// nothing behind, and the Authenticode signatures of everything of ours.
// Run by scripts/test-windows, which makes the installers (LUMARCH_WINDOWS_INSTALLERS)
// from packaged builds and signs them with a test certificate of its own
// (its CA in LUMARCH_SIGNING_CA).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/update_rig.hpp"
#include "support/wine.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using namespace lumarch::testing::x;

namespace {

constexpr int SCREEN_W = 1920, SCREEN_H = 1080;
const QString LAUNCHER_TITLE = "^Lumarch$";
const char* const UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\lumarch-watch";

fs::path product_folder() {
  return wine_profile() / "AppData" / "Local" / "Programs" / "Lumarch Stargaze";
}
fs::path app_folder() {
  return product_folder() / "app";
}
fs::path shortcut() {
  return wine_profile() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
         "Lumarch Stargaze.lnk";
}
fs::path preferences() {
  return wine_profile() / "AppData" / "Roaming" / "duskline";
}

fs::path installer(const std::string& version) {
  const char* folder = std::getenv("LUMARCH_WINDOWS_INSTALLERS");
  return fs::path(folder ? folder : "") / ("lumarch-watch-" + version + "-windows-x86_64-setup.exe");
}

std::string text_of(const fs::path& p) {
  return fs::exists(p) ? slurp(p) : std::string();
}

std::vector<std::string> x_env() {
  return {"DISPLAY=" + display.toStdString(), "SDL_AUDIODRIVER=dummy"};
}

// A Windows command's output, carriage returns dropped.
std::string windows_output(const std::vector<std::string>& args) {
  TempDir d;
  std::vector<std::string> all = {WINE};
  all.insert(all.end(), args.begin(), args.end());
  Child c(all, x_env(), d.path / "out");
  c.wait();
  std::string out = text_of(d.path / "out");
  std::erase(out, '\r');
  return out;
}

// The values of a registry key, by name ("reg query" prints "NAME  TYPE  DATA").
std::map<std::string, std::string> registry(const std::string& key) {
  std::map<std::string, std::string> values;
  std::istringstream in(windows_output({"reg", "query", key}));
  for (std::string line; std::getline(in, line);) {
    const auto type = line.find("    REG_");
    if (line.rfind("    ", 0) != 0 || type == std::string::npos) continue;
    const auto data = line.find("    ", type + 4);
    values[line.substr(4, type - 4)] = data == std::string::npos ? "" : line.substr(data + 4);
  }
  return values;
}

std::string build_version() {
  const std::string info = text_of(app_folder() / "BUILD-INFO.json");
  const auto at = info.find("\"version\": \"");
  return at == std::string::npos ? "" : info.substr(at + 12, info.find('"', at + 12) - at - 12);
}

int run_installer(const std::string& version) {
  Child setup({WINE, windows_path(installer(version)), "/S"}, x_env());
  return setup.wait();
}

// Runs the entry's quiet uninstall command, as a management tool does. The
// uninstaller copies itself away and returns at once, as on Windows: done once
// the uninstaller is gone and the Wine programs it ran have ended.
bool uninstall_quietly() {
  // The command line: the quoted program, then its words.
  const std::string command = registry(UNINSTALL_KEY)["QuietUninstallString"];
  if (command.size() < 2 || command.front() != '"') return false;
  const auto end = command.find('"', 1);
  std::vector<std::string> words = {WINE, command.substr(1, end - 1)};
  std::istringstream rest(command.substr(end + 1));
  for (std::string word; rest >> word;) words.push_back(word);
  Child uninstaller(words, x_env());
  uninstaller.wait();
  const bool done = wait_until([] { return !fs::exists(product_folder() / "Uninstall.exe"); }, 60000);
  run({WINESERVER, "-w"});
  return done;
}

void settle_wine() {
  run({WINESERVER, "-w"});
}

}  // namespace

class WineInstaller : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_xvfb(SCREEN_W, SCREEN_H); }
  static void TearDownTestSuite() {
    uninstall_quietly();
    fs::remove_all(preferences());
    stop_xvfb();
  }
  void SetUp() override {
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    ASSERT_TRUE(fs::is_regular_file(installer("0.9.3-preview")))
        << "LUMARCH_WINDOWS_INSTALLERS must name the installers' folder (scripts/test-windows)";
  }
  void TearDown() override { settle_wine(); }
};

// A managed install ("/S"): the product folder, the shortcut, Apps & features;
// the program started from the shortcut, at 144 dpi, fits the screen.
TEST_F(WineInstaller, ASilentInstallIsListedAndItsShortcutStartsTheProgram) {
  uninstall_quietly();
  fs::remove_all(preferences());
  ASSERT_EQ(run_installer("0.9.3-preview"), 0);
  EXPECT_TRUE(fs::is_regular_file(app_folder() / "Lumarch-Watch.exe"));
  EXPECT_TRUE(fs::is_regular_file(app_folder() / "Lumarch Stargaze.scr"));
  EXPECT_TRUE(fs::is_regular_file(product_folder() / "Uninstall.exe"));
  EXPECT_TRUE(fs::is_regular_file(shortcut()));
  EXPECT_EQ(build_version(), "0.9.3-preview");

  auto entry = registry(UNINSTALL_KEY);
  const std::string product = windows_path(product_folder());
  EXPECT_EQ(entry["DisplayName"], "Lumarch Stargaze");
  EXPECT_EQ(entry["DisplayVersion"], "0.9.3-preview");
  EXPECT_EQ(entry["Publisher"], "Duskline");
  EXPECT_EQ(entry["DisplayIcon"], product + "\\app\\Lumarch-Watch.exe,0");
  EXPECT_EQ(entry["InstallLocation"], product);
  EXPECT_EQ(entry["UninstallString"], "\"" + product + "\\Uninstall.exe\"");
  EXPECT_EQ(entry["QuietUninstallString"], "\"" + product + "\\Uninstall.exe\" /S");
  EXPECT_EQ(entry["NoModify"], "0x1");
  const unsigned long size_kb = std::stoul(entry["EstimatedSize"].empty() ? "0" : entry["EstimatedSize"], nullptr, 16);
  EXPECT_GT(size_kb, 20'000u) << "the size of what was installed, in KB";

  // Started as a user starts it, at 144 dpi (Wine's LogPixels, as Windows' 150 % scale).
  const auto set_dpi = [](const char* dpi) {
    windows_output({"reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", dpi,
                    "/f"});
    return registry("HKCU\\Control Panel\\Desktop")["LogPixels"];
  };
  ASSERT_EQ(set_dpi("144"), "0x90");
  Child program({WINE, "start", "/unix", shortcut().string()}, x_env());
  program.wait();
  EXPECT_TRUE(wait_until([] { return visible_windows(LAUNCHER_TITLE) == 1; }, 60000)) << "no launcher";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const QRect area = window_area(LAUNCHER_TITLE);
  keep(screenshot(0), "wine-installed-launcher-144dpi");
  EXPECT_GE(area.top(), 0);
  EXPECT_LE(area.bottom(), SCREEN_H - 1) << "the launcher fits the screen at 144 dpi";
  EXPECT_GT(area.width(), 900) << "and is drawn at 144 dpi";
  const std::string log = text_of(preferences() / "duskline.log");
  EXPECT_NE(log.find("Start-menu shortcut up to date: "), std::string::npos) << log;
  run({WINE, "taskkill", "/F", "/IM", "Lumarch-Watch.exe"});
  EXPECT_EQ(set_dpi("96"), "0x60");
}

// An upgrade while the old version runs in the background: the running copy
// is closed, the installation replaced, the entry's version follows, and the
// user's preferences stay as they were.
TEST_F(WineInstaller, AnUpgradeOverARunningCopyKeepsThePreferences) {
  if (!fs::exists(app_folder())) {
    ASSERT_EQ(run_installer("0.9.3-preview"), 0);
  }
  fs::create_directories(preferences());
  const std::string mine = R"({"schema_version": 1, "fps": 30, "intensity": 0.5})";
  write_text(preferences() / "settings.json", mine);
  Child resident({WINE, windows_path(app_folder() / "Lumarch-Watch.exe"), "--resident"}, x_env());
  ASSERT_TRUE(wait_until([] { return text_of(preferences() / "duskline.log").find("Background ready") !=
                                     std::string::npos; },
                         60000));

  ASSERT_EQ(run_installer("0.9.4-preview"), 0);
  const auto ended = wait_until([&] { return ::waitpid(resident.pid, nullptr, WNOHANG) == resident.pid; }, 20000);
  if (ended) resident.pid = -1;
  EXPECT_TRUE(ended) << "the running copy was closed";
  EXPECT_EQ(build_version(), "0.9.4-preview");
  EXPECT_EQ(registry(UNINSTALL_KEY)["DisplayVersion"], "0.9.4-preview");
  EXPECT_EQ(text_of(preferences() / "settings.json"), mine);
  EXPECT_TRUE(fs::is_regular_file(shortcut()));
}

// A self-update replaces the installation without the installer: the program's
// next start brings the entry's version up to its own.
TEST_F(WineInstaller, TheProgramKeepsTheListedVersionRightAfterASelfUpdate) {
  if (build_version() != "0.9.4-preview") {
    ASSERT_EQ(run_installer("0.9.4-preview"), 0);
  }
  // As a self-update from 0.9.3 leaves it: the new files, the old entry.
  windows_output({"reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "0.9.3-preview", "/f"});
  ASSERT_EQ(registry(UNINSTALL_KEY)["DisplayVersion"], "0.9.3-preview");
  Child once({WINE, windows_path(app_folder() / "Lumarch-Watch.exe"), "--resident", "--smoke-seconds", "3"}, x_env());
  EXPECT_EQ(once.wait(), 0);
  EXPECT_EQ(registry(UNINSTALL_KEY)["DisplayVersion"], "0.9.4-preview");
  EXPECT_NE(text_of(preferences() / "duskline.log").find("Apps & features now lists version 0.9.4-preview"),
            std::string::npos);
}

// The quiet uninstall: nothing of the program left, not even as the screen
// saver or at log-in; the preferences kept, as a silent uninstall keeps them.
TEST_F(WineInstaller, ASilentUninstallLeavesNothingBehind) {
  if (!fs::exists(app_folder())) {
    ASSERT_EQ(run_installer("0.9.4-preview"), 0);
  }
  const fs::path setting = fs::path(std::getenv("LUMARCH_WINDOWS_BIN")) / "desktop_entries.exe";
  ASSERT_EQ(windows_output({windows_path(setting), "use", "watch", windows_path(app_folder())}), "");
  windows_output({"reg", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
                  "Lumarch Stargaze", "/d", "\"" + windows_path(app_folder() / "Lumarch-Watch.exe") + "\" --resident",
                  "/f"});
  // Update backups beside the installation go with it.
  fs::create_directories(product_folder() / "app.backup-20270101" / "assets");
  write_text(product_folder() / "app.backup-20270101" / "assets" / "x", "old");
  // Something of the user's in the folder stays.
  write_text(product_folder() / "notes.txt", "mine");

  ASSERT_TRUE(uninstall_quietly());
  EXPECT_FALSE(fs::exists(product_folder() / "app.backup-20270101"));
  EXPECT_FALSE(fs::exists(product_folder() / "Uninstall.exe"));
  EXPECT_EQ(text_of(product_folder() / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(shortcut()));
  EXPECT_TRUE(registry(UNINSTALL_KEY).empty());
  EXPECT_EQ(registry("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run").count("Lumarch Stargaze"), 0u);
  EXPECT_EQ(registry("HKCU\\Control Panel\\Desktop").count("SCRNSAVE.EXE"), 0u);
  EXPECT_TRUE(fs::exists(preferences() / "settings.json")) << "a silent uninstall keeps the preferences";
  fs::remove_all(product_folder());
}

// Every program of ours and the installer carry an Authenticode signature that
// verifies against the test's CA; the uninstaller the installer writes too.
TEST_F(WineInstaller, EverythingOfOursIsSigned) {
  const char* ca = std::getenv("LUMARCH_SIGNING_CA");
  ASSERT_TRUE(ca) << "LUMARCH_SIGNING_CA must name the test's code-signing CA (scripts/test-windows)";
  if (!fs::exists(app_folder())) {
    ASSERT_EQ(run_installer("0.9.3-preview"), 0);
  }
  TempDir d;
  const auto verify = [&](const fs::path& file) {
    Child c({"osslsigncode", "verify", "-CAfile", ca, "-in", file.string()}, {}, d.path / "out");
    const int status = c.wait();
    return std::make_pair(status, text_of(d.path / "out"));
  };
  for (const fs::path& file :
       {installer("0.9.3-preview"), product_folder() / "Uninstall.exe", app_folder() / "Lumarch-Watch.exe",
        app_folder() / "Lumarch Stargaze.scr", app_folder() / "_updater" / "Lumarch-Update.exe"}) {
    SCOPED_TRACE(file.filename().string());
    const auto [status, out] = verify(file);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Signature verification: ok"), std::string::npos) << out;
    EXPECT_NE(out.find("Duskline Test Publisher"), std::string::npos) << out;
  }
  // A file changed after signing no longer verifies.
  const fs::path changed = d.path / "changed.exe";
  fs::copy_file(app_folder() / "Lumarch-Watch.exe", changed);
  {
    std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    f.put('\x5a');
  }
  EXPECT_NE(verify(changed).first, 0);
  // A Qt library is Qt's, as it comes: not signed by us.
  EXPECT_NE(verify(app_folder() / "Qt6Core.dll").first, 0);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
