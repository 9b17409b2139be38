// The whole update path on Windows as a user meets it, under Wine (the rig is
// shared with the Linux run): an installed
// test package of 0.9.3-preview (made by scripts/package from the Windows
// build) in a folder whose name has a space and a letter outside ASCII, a
// signed 0.9.4-preview served by the real HTTPS test service in this process's
// own network and mount namespace, the update panel's buttons pressed with real
// keys on a private X server, the program quitting, the real helper swapping
// and probing the real new program, and the next start. Then the helper ended
// with taskkill /F at steps spread over the transaction, each followed by the
// next start. Run by scripts/test-windows.
//
// Wine's TLS layer accepts any server certificate by itself, where Windows
// checks it against the system's store: the packaged test programs trust only
// the CA file this test writes (C:\lumarch-test\ca.pem), so libcurl checks the
// chain and the host name itself, as the transport tests show.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdio>
#include <map>

#include "support/update_e2e.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using namespace lumarch::testing::e2e;
using lumarch::update::json;

namespace {

// The Windows build tree (wine-bin is one of its folders).
fs::path windows_build() {
  return windows_bin().parent_path();
}

const Platform WINDOWS = {
    .id = "windows-x86_64",
    .program = "Lumarch-Watch.exe",
    .helper = "Lumarch-Update.exe",
    .programs_folder = "Programs",
    .install_name = "Lumarch Nächte",
    .settings_folder = "AppData/duskline",
    .newline = "\r\n",
    .settle_ms = 2000,
    .command =
        [](const fs::path& program, const std::vector<std::string>& args) {
          std::vector<std::string> all = {WINE, windows_path(program)};
          all.insert(all.end(), args.begin(), args.end());
          return all;
        },
    .path_text = [](const fs::path& p) { return windows_path(p); },
    .environment =
        [](const fs::path&) {
          return std::vector<std::pair<std::string, std::string>>{{"SDL_AUDIODRIVER", "dummy"}};
        },
    // A watch-edition Windows test package of `version` around the packaged
    // program built as `program_version`, made by scripts/package from the Windows build.
    .make_package =
        [](const fs::path& out, const std::string& version, const std::string& program_version) {
          const fs::path program = windows_bin() / "packaged" / program_version / "Lumarch-Watch.exe";
          fs::create_directories(out);
          Child script({LUMARCH_PACKAGE_SCRIPT, "--test", "--platform", "windows", "--edition", "watch",
                        "--version", version, "--windows-build", windows_build().string(), "--program",
                        program.string(), "--release-tool", LUMARCH_RELEASE_TOOL, "--out", out.string()},
                       {}, out / "package.out");
          if (script.wait() != 0) throw std::runtime_error("scripts/package failed for " + version);
          const std::string base = "lumarch-watch-" + version + "-windows-x86_64";
          return Package{out / ("Lumarch-Watch-" + version + "-windows-x86_64"), out / (base + ".zip"),
                         out / (base + ".release.json")};
        },
    .set_up =
        [] {
          // Before any Wine program runs here, so that Wine's server opens their sockets here too.
          end_wine_server();
          const fs::path ca = drive_c() / "lumarch-test" / "ca.pem";
          fs::create_directories(ca.parent_path());
          fs::copy_file(service->dir.path / "ca.pem", ca, fs::copy_options::overwrite_existing);
          // For every Wine process: the first one to start sets up Wine's desktop
          // on the display it has, or on none.
          ::setenv("DISPLAY", x::display.toStdString().c_str(), 1);
        },
    .tear_down = [] { end_wine_server(); },
};

using WindowsUpdate = EndToEnd;

}  // namespace

TEST_F(WindowsUpdate, ThePanelInstallsTheNextVersionAndTheNextStartSaysSo) {
  Machine m;
  ASSERT_EQ(version_of(m.program()), "Lumarch 0.9.3-preview\r\n");
  serve(packages->next);
  const auto before = service->requests().size();

  update_through_the_panel(m, "install");
  ASSERT_EQ(helper_status(), 0) << text_of(m.settings_dir / "update-result.json");

  expect_one_check_and_download(before, packages->next);
  const fs::path backup = expect_next_in_place(m);
  EXPECT_EQ(m.result(), (json{{"ok", true},
                              {"status", "updated"},
                              {"version", "0.9.4-preview"},
                              {"backup_dir", windows_path(backup)}}));
  EXPECT_FALSE(fs::exists(m.settings_dir / "update-pending.json"));

  next_start_says(m, "Updated to 0.9.4-preview. Your preferences are unchanged.", "install-5-updated");
  // The Start-menu shortcut made by the first start still names the installation.
  EXPECT_NE(m.log().find("Start-menu shortcut up to date: "), std::string::npos) << m.log();
  m.end();
  EXPECT_EQ(slurp(m.settings), m.preferences);
}

TEST_F(WindowsUpdate, AVersionThatFailsItsProbeIsRolledBackAndThePanelSaysSo) {
  Machine m;
  const auto old_tree = tree_of(m.install);
  serve(packages->broken);

  update_through_the_panel(m, "rollback");
  ASSERT_EQ(helper_status(), 1) << text_of(m.settings_dir / "update-result.json");

  expect_rolled_back(m, old_tree);
  const json result = m.result();
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["status"], "rolled_back");
  EXPECT_EQ(result["error"], "Updated application failed its startup health check");

  next_start_says(
      m, "The last update could not be installed. Your previous version is available. Try checking again.",
      "rollback-5-restored");
  m.end();
}

// ---- At home on Windows: the Start menu, the start at log-in, and removal

namespace {

// The programs folder of the Start menu of the prefix's user.
fs::path start_menu_programs() {
  for (const auto& user : fs::directory_iterator(drive_c() / "users")) {
    const fs::path programs = user.path() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
    if (fs::is_directory(programs)) return programs;
  }
  return {};
}

// What `reg query` says of the Run value, or nothing when there is none.
std::optional<std::string> run_value(const std::string& name) {
  TempDir d;
  Child c({WINE, "reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", name}, {},
          d.path / "out");
  if (c.wait() != 0) return std::nullopt;
  return slurp(d.path / "out");
}

std::string utf16(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += std::string{c, '\0'};
  return out;
}

}  // namespace

TEST_F(WindowsUpdate, TheStartMenuAndTheStartAtLogInComeAndGoWithTheInstallation) {
  Machine m;
  const fs::path shortcut = start_menu_programs() / "Lumarch Stargaze.lnk";
  ASSERT_FALSE(start_menu_programs().empty());
  fs::remove(shortcut);
  {
    TempDir d;  // left by an earlier run, if any
    Child({WINE, "reg", "delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
           "Lumarch Stargaze", "/f"},
          {}, d.path / "out")
        .wait();
  }

  // The first start puts a shortcut to this installation in the Start menu.
  m.start();
  ASSERT_TRUE(focused(LAUNCHER)) << "no launcher; " << m.log();
  EXPECT_NE(m.log().find("Start-menu shortcut written: " + windows_path(shortcut)), std::string::npos)
      << m.log();
  ASSERT_TRUE(fs::is_regular_file(shortcut));
  EXPECT_NE(slurp(shortcut).find(utf16("Lumarch-Watch.exe")), std::string::npos)
      << "the shortcut names the program";
  EXPECT_TRUE(keep_screen("desktop-1-launcher"));

  // Save, with "Start Lumarch when I log in" as it comes (on): the Run value.
  // The chain ends with "Check for updates", "Quit Lumarch", "Run in background", "Save preferences".
  key("shift+Tab shift+Tab shift+Tab shift+Tab space");
  ASSERT_TRUE(x::wait_until([] { return run_value("Lumarch Stargaze").has_value(); }, 20000)) << m.log();
  EXPECT_NE(run_value("Lumarch Stargaze")->find("\\Lumarch-Watch.exe\" --resident"), std::string::npos)
      << *run_value("Lumarch Stargaze");
  EXPECT_NE(slurp(m.settings).find("\"start_at_login\": true"), std::string::npos) << slurp(m.settings);
  m.end();

  // A second start finds the shortcut right and leaves it.
  m.start();
  EXPECT_TRUE(x::wait_until(
      [&] { return m.log().find("Start-menu shortcut up to date") != std::string::npos; }, 60000))
      << m.log();
  m.end();

  // Removed: both, and nothing else.
  const auto tree = tree_of(m.install);
  TempDir d;
  Child uninstall({WINE, windows_path(m.install / "Lumarch-Watch.exe"), "--uninstall", "--settings",
                   windows_path(m.settings)},
                  {}, d.path / "out");
  EXPECT_EQ(uninstall.wait(), 0);
  const std::string said = slurp(d.path / "out");
  EXPECT_EQ(said, "Removed the Start-menu shortcut: " + windows_path(shortcut) +
                      "\r\nRemoved the start at log-in: the Run value \"Lumarch Stargaze\"\r\n"
                      "The installation folder stays: " +
                      windows_path(m.install) + "\r\n");
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(run_value("Lumarch Stargaze").has_value());
  EXPECT_EQ(tree_of(m.install), tree);
  EXPECT_TRUE(fs::exists(m.settings)) << "the preferences stay without --purge";
}

// ---- The helper ended with taskkill /F at steps spread over the transaction

namespace {

const std::string INTERRUPTED_OLD =
    "The last update was interrupted before it finished. Your previous version is in place. Try checking "
    "again.";
const std::string INTERRUPTED_NEW =
    "The update to 0.9.4-preview was interrupted before its startup check. If this version misbehaves, your "
    "saved previous version is at: ";
const std::string UPDATED = "Updated to 0.9.4-preview. Your preferences are unchanged.";
const std::string NOT_INSTALLED =
    "The last update could not be installed. Your previous version is available. Try checking again.";

// A transaction prepared as the program prepares it (the release verified and
// staged beside the installation, the plan in the job folder), for the helper
// that halts at a step. Its parent is long gone.
struct KillRig : Machine {
  fs::path stage, backup, job, step_log, stop_file;
  std::map<std::string, std::string> old_tree, new_tree;
  json plan;

  explicit KillRig(const Package& release) {
    namespace u = lumarch::update;
    old_tree = tree_of(install);
    const json envelope = json::parse(slurp(release.envelope));
    const json manifest = u::verify_release(envelope, "watch", "windows-x86_64", "0.9.3-preview");
    const std::string ident = u::random_ident();
    stage = fs::path(install) += ".update-" + ident;
    backup = fs::path(install) += ".backup-" + ident;
    u::extract_verified(release.zip, stage, manifest);
    new_tree = tree_of(stage);
    job = settings_dir / "updates" / ("job-" + ident);
    fs::create_directories(job);
    step_log = job / "steps.txt";
    stop_file = job / "stopped.txt";
    plan = json{{"schema", 1},
                {"install_dir", windows_path(install)},
                {"stage_dir", windows_path(stage)},
                {"backup_dir", windows_path(backup)},
                {"parent_pid", 4000000},
                {"edition", "watch"},
                {"platform", "windows-x86_64"},
                {"current_version", "0.9.3-preview"},
                {"version", "0.9.4-preview"},
                {"executable", "Lumarch-Watch.exe"},
                {"archive", windows_path(release.zip)},
                {"release", envelope},
                {"settings_dir", windows_path(settings_dir)},
                {"launch_args", json::array()},
                {"health_file", windows_path(job / "health.json")},
                {"health_token", u::random_ident()},
                {"result_file", windows_path(settings_dir / "update-result.json")}};
    write_text(job / "plan.json", plan.dump());
  }

  // Which whole version a folder holds.
  std::string at(const fs::path& p) const {
    if (!fs::exists(fs::symlink_status(p))) return "absent";
    const auto tree = tree_of(p);
    return tree == old_tree ? "old" : tree == new_tree ? "new" : "mixed";
  }
  // The times the helper noted, by step.
  std::map<std::string, double> steps() const {
    std::map<std::string, double> out;
    std::istringstream lines(text_of(step_log));
    std::string step;
    for (double t; lines >> step >> t;) out[step] = t;
    return out;
  }
};

struct KillPoint {
  const char* step;
  bool probe_passes;
  const char* install_after;  // what I holds afterwards
  bool result_written;
  std::string next_start;  // what the next start says; empty: nothing
};

// Microseconds between two noted steps, when both were reached.
std::optional<double> between(const std::map<std::string, double>& steps, const char* from, const char* to) {
  if (!steps.count(from) || !steps.count(to)) return std::nullopt;
  return steps.at(to) - steps.at(from);
}

std::string summary(std::vector<double> v) {
  if (v.empty()) return "no samples";
  std::sort(v.begin(), v.end());
  char text[160];
  std::snprintf(text, sizeof text, "%zu samples: min %.0f µs, median %.0f µs, max %.0f µs", v.size(),
                v.front(), v[v.size() / 2], v.back());
  return text;
}

}  // namespace

// After each end, the installation holds one whole version (except inside the
// two moves of a swap, shown apart), the other is whole beside it, the
// preferences are untouched, and the next start says what its result rules say.
TEST_F(WindowsUpdate, TheHelperEndedAtEachStepLeavesOneWholeVersionAndTheNextStartSaysWhatHappened) {
  const std::vector<KillPoint> points = {
      {"waiting", true, "old", false, ""},
      {"pending_written", true, "old", false, INTERRUPTED_OLD},
      {"stage_tried", true, "old", false, INTERRUPTED_OLD},
      {"new_in_place", true, "new", false, INTERRUPTED_NEW},
      {"probing", true, "new", false, INTERRUPTED_NEW},
      {"probed", true, "new", false, INTERRUPTED_NEW},
      {"result_written", true, "new", true, UPDATED},
      // The broken release's program is 0.9.3-preview: started from the
      // installation, it finds the pending record names another version.
      {"probing", false, "new", false, INTERRUPTED_OLD},
      {"undone", false, "old", false, INTERRUPTED_OLD},
      {"result_written", false, "old", true, NOT_INSTALLED},
      // Inside the swap and inside its undo: no installation folder at all.
      {"backed_up", true, "absent", false, ""},
      {"new_moved_out", false, "absent", false, ""},
  };
  std::vector<double> swap_windows, undo_windows;
  std::string table;
  for (const auto& k : points) {
    const std::string label = std::string(k.step) + (k.probe_passes ? " (probe passes)" : " (probe fails)");
    SCOPED_TRACE(label);
    KillRig rig(k.probe_passes ? packages->next : packages->broken);
    const std::string probe_marker =
        windows_path(rig.install / "Lumarch-Watch.exe") + " --update-health-file";
    Child helper(
        {WINE, windows_path(windows_bin() / "kill-point" / "Lumarch-Update.exe"), "--plan",
         windows_path(rig.job / "plan.json")},
        {std::string("LUMARCH_STOP_AT=") + k.step, "LUMARCH_STOP_FILE=" + windows_path(rig.stop_file),
         "LUMARCH_STEP_LOG=" + windows_path(rig.step_log)},
        rig.dir.path / "helper.out");
    ASSERT_TRUE(x::wait_until([&] { return fs::exists(rig.stop_file); }, 120000))
        << "the helper never reached this step; " << text_of(rig.step_log);
    const std::string windows_pid = text_of(rig.stop_file).substr(0, text_of(rig.stop_file).find('\n'));
    ASSERT_EQ(wine({"taskkill.exe", "/PID", windows_pid, "/F"}), 0);
    // Halted for good at its step, it ends only so (Wine gives Linux no exit status for it).
    helper.wait();
    // A probe still running ends with its job once the helper's handles are gone.
    const bool probe_left = running(probe_marker);
    EXPECT_TRUE(x::wait_until([&] { return !running(probe_marker); }, 60000))
        << "the probe outlived the helper";

    EXPECT_EQ(rig.at(rig.install), k.install_after);
    const std::string other = k.install_after == std::string("old") ? "new" : "old";
    if (k.install_after == std::string("absent")) {
      // Both versions whole, each under its own name beside where the installation was.
      EXPECT_EQ(rig.at(rig.backup), "old");
      EXPECT_EQ(rig.at(rig.stage), "new");
    } else {
      EXPECT_TRUE(rig.at(rig.stage) == other || rig.at(rig.backup) == other) << "the other version is lost";
    }
    EXPECT_EQ(fs::exists(rig.settings_dir / "update-result.json"), k.result_written);
    EXPECT_EQ(slurp(rig.settings), rig.preferences);

    std::string said = "(no installation to start)";
    if (k.install_after != std::string("absent")) {
      rig.start();
      EXPECT_TRUE(x::wait_until([] { return x::visible_windows(LAUNCHER) >= 1; }, 60000)) << "no launcher";
      said = rig.statuses();
      const std::string expected =
          k.next_start.empty()
              ? ""
              : k.next_start + (k.next_start == INTERRUPTED_NEW ? windows_path(rig.backup) : "") + "\n";
      EXPECT_EQ(said, expected);
      rig.end();
      if (!said.empty()) said.pop_back();
      if (said.empty()) said = "(nothing: the launcher's first line)";
    }
    const auto steps = rig.steps();
    if (const auto w = between(steps, "stage_tried", "new_in_place")) swap_windows.push_back(*w);
    if (const auto w = between(steps, "undoing", "undone")) undo_windows.push_back(*w);
    char row[200];
    std::snprintf(row, sizeof row, "| %s | %s | %s | %s | %s | %s | %s | %s |", k.step,
                  k.probe_passes ? "passes" : "fails", rig.at(rig.install).c_str(), rig.at(rig.stage).c_str(),
                  rig.at(rig.backup).c_str(),
                  fs::exists(rig.settings_dir / "update-pending.json") ? "yes" : "no",
                  fs::exists(rig.job / "health.json") ? "yes" : "no", probe_left ? "yes" : "no");
    table += row + std::string(" ") + said + " |\n";
  }
  std::printf(
      "| step | probe | I | S | B | pending record | probe answered | probe running after the kill | next "
      "start says |\n%s",
      table.c_str());
  // From just before the first move to just after the second (the installation
  // is missing for part of that), and the same for the undo.
  std::printf("window without an installation folder, swap: %s\n", summary(swap_windows).c_str());
  std::printf("window without an installation folder, undo: %s\n", summary(undo_windows).c_str());
  EXPECT_FALSE(swap_windows.empty());
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  platform = &WINDOWS;
  ::testing::AddGlobalTestEnvironment(new e2e::Environment);
  return RUN_ALL_TESTS();
}
