// The Windows update helper (built with mingw-w64) run under Wine against real
// folders: a real install, a rollback, a probe's process tree ended through
// taskkill.exe, the parent wait by process handle. Folders and result files are
// checked from Linux. Run by scripts/test-windows, which builds the programs
// and names their folder in LUMARCH_WINDOWS_BIN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "support/update_rig.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using lumarch::update::json;

namespace {

// Processes whose command line names `marker` (Wine shows the Windows one).
std::vector<std::string> processes_naming(const std::string& marker) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = slurp(entry.path() / "cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(marker) != std::string::npos) found.push_back(name + ": " + cmdline);
  }
  return found;
}

// An installed 0.9.3-preview under a folder with a space in its name, a staged
// 0.9.4-preview whose stand-in behaves as `mode` says, and the plan in Windows paths.
struct WineRig {
  TempDir dir{"lumarch-wine"};
  fs::path root, install, stage, backup, job, result, health;
  std::string ident;
  json plan;
  std::map<std::string, std::string> old_tree, new_tree;

  explicit WineRig(const std::string& mode) {
    const std::string stand_in = slurp(windows_bin() / "Lumarch-Watch.exe");
    root = dir.path / "Program Files";
    install = root / "Lumarch";
    for (const auto& e : kit::build_entries("0.9.3-preview", "watch", "win32"))
      write_text(install / e.name, e.name.ends_with(".exe") ? stand_in : e.data);
    write_text(install / "stand-in.txt", "healthy 0.9.3-preview\n");
    old_tree = tree_of(install);

    const fs::path settings = dir.path / "AppData" / "duskline";
    auto entries = kit::build_entries("0.9.4-preview", "watch", "win32");
    entries[1].data = stand_in;
    entries.push_back(kit::file_entry("stand-in.txt", mode + "\n"));
    const fs::path archive = settings / "updates" / "release.zip";
    fs::create_directories(archive.parent_path());
    kit::write_zip(archive, entries);
    const json manifest =
        kit::manifest_for(archive, {"0.9.4-preview", "watch", "windows-x86_64", unix_now() + 3600});

    ident = lumarch::update::random_ident();
    stage = root / ("Lumarch.update-" + ident);
    backup = root / ("Lumarch.backup-" + ident);
    lumarch::update::extract_verified(archive, stage, manifest);
    new_tree = tree_of(stage);
    job = settings / "updates" / ("job-" + ident);
    fs::create_directories(job);
    result = settings / "update-result.json";
    health = job / "health.json";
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
                {"archive", windows_path(archive)},
                {"release", kit::sign_payload(test_key(), manifest.dump())},
                {"settings_dir", windows_path(settings)},
                {"launch_args", json::array()},
                {"health_file", windows_path(health)},
                {"health_token", lumarch::update::random_ident()},
                {"result_file", windows_path(result)}};
  }

  int run_helper() {
    const fs::path plan_file = job / "plan.json";
    write_text(plan_file, plan.dump());
    return wine({(windows_bin() / "Lumarch-Update.exe").string(), "--plan", windows_path(plan_file)});
  }
  std::string at(const fs::path& p) const {
    if (!fs::exists(fs::symlink_status(p))) return "absent";
    const auto tree = tree_of(p);
    return tree == old_tree ? "old" : tree == new_tree ? "new" : "mixed";
  }
  std::string folders() const { return at(install) + " " + at(stage) + " " + at(backup); }
  json result_json() const { return json::parse(slurp(result)); }
  std::string failed_text(const char* status, const std::string& error) const {
    return json{{"ok", false},
                {"status", status},
                {"error", error},
                {"rollback_error", nullptr},
                {"backup_dir", windows_path(backup)}}
               .dump(2) +
           "\n";
  }
};

}  // namespace

class WineHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(windows_bin() / "Lumarch-Update.exe"))
        << "LUMARCH_WINDOWS_BIN must name the folder of the Windows programs (scripts/test-windows)";
  }
};

TEST_F(WineHelper, InstallsAfterTheRunningProgramExits) {
  WineRig rig("healthy 0.9.4-preview");
  // The main program, still running when the helper starts: a Windows process
  // that says its id and exits after two seconds.
  const fs::path pid_file = rig.dir.path / "parent.pid";
  Child parent({"/usr/lib/wine/wine64", (windows_bin() / "Lumarch-Watch.exe").string(), "linger",
                windows_path(pid_file), "2000"});
  while (slurp(pid_file).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rig.plan["parent_pid"] = std::stoul(slurp(pid_file));

  EXPECT_EQ(rig.run_helper(), 0);
  EXPECT_EQ(parent.wait(), 0);
  EXPECT_EQ(rig.folders(), "new absent old");
  EXPECT_EQ(slurp(rig.result),
            "{\n  \"ok\": true,\n  \"status\": \"updated\",\n  \"version\": \"0.9.4-preview\",\n"
            "  \"backup_dir\": " +
                json(windows_path(rig.backup)).dump() + "\n}\n");
  EXPECT_FALSE(fs::exists(fs::path(rig.result) += ".tmp"));
  // The probe got its token through a quoted command line (the folder has a space).
  EXPECT_EQ(json::parse(slurp(rig.health))["token"], rig.plan["health_token"]);
}

TEST_F(WineHelper, AParentThatIsAlreadyGoneIsNotWaitedFor) {
  WineRig rig("healthy 0.9.4-preview");
  rig.plan["parent_pid"] = 4000000;  // no such process: OpenProcess fails with 87
  EXPECT_EQ(rig.run_helper(), 0);
  EXPECT_EQ(rig.folders(), "new absent old");
  EXPECT_EQ(rig.result_json()["status"], "updated");
}

TEST_F(WineHelper, AParentThatNeverExitsLeavesEverythingAsItWas) {
  WineRig rig("healthy 0.9.4-preview");
  const fs::path pid_file = rig.dir.path / "parent.pid";
  Child parent({"/usr/lib/wine/wine64", (windows_bin() / "Lumarch-Watch.exe").string(), "linger",
                windows_path(pid_file), "0"});
  while (slurp(pid_file).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rig.plan["parent_pid"] = std::stoul(slurp(pid_file));
  rig.plan["exit_timeout"] = 2;
  EXPECT_EQ(rig.run_helper(), 1);
  EXPECT_EQ(rig.folders(), "old new absent");
  EXPECT_EQ(slurp(rig.result),
            rig.failed_text("not_applied", "Lumarch did not exit; installed files unchanged"));
}

TEST_F(WineHelper, ANewVersionReportingAnotherVersionIsRolledBack) {
  WineRig rig("healthy 0.9.3-preview");
  EXPECT_EQ(rig.run_helper(), 1);
  EXPECT_EQ(rig.folders(), "old new absent");
  EXPECT_EQ(slurp(rig.result),
            rig.failed_text("rolled_back", "Updated application failed its startup health check"));
}

TEST_F(WineHelper, ANewVersionThatNeverExitsIsEndedWithItsTreeAndRolledBack) {
  WineRig rig("hang");
  rig.plan["health_timeout"] = 5;  // the 45 s default runs on the scripted calls
  EXPECT_EQ(rig.run_helper(), 1);
  // The probe had started a process of its own, and taskkill /T ended both:
  // the folders could move back, and nothing of this installation still runs.
  // (The prefix's taskkill.exe is ours: Wine's refuses /T.)
  EXPECT_TRUE(fs::exists(fs::path(rig.health) += ".tree"));
  EXPECT_EQ(rig.folders(), "old new absent");
  EXPECT_EQ(processes_naming(rig.dir.path.filename().string()), std::vector<std::string>{});
  EXPECT_EQ(slurp(rig.result),
            rig.failed_text("rolled_back", "Updated application did not confirm healthy startup"));
}

// A probe that answers and exits but leaves a child running: the child is in
// the probe's job and ends with it, whether the answer passes or not.
TEST_F(WineHelper, WhatTheProbeLeavesRunningEndsWithItsJob) {
  for (const std::string version : {"0.9.3-preview", "0.9.4-preview"}) {
    WineRig rig("orphan " + version);
    const bool passes = version == "0.9.4-preview";
    EXPECT_EQ(rig.run_helper(), passes ? 0 : 1) << version;
    EXPECT_TRUE(fs::exists(fs::path(rig.health) += ".tree")) << version;
    EXPECT_EQ(rig.folders(), passes ? "new absent old" : "old new absent") << version;
    EXPECT_EQ(processes_naming(rig.dir.path.filename().string()), std::vector<std::string>{}) << version;
    EXPECT_EQ(rig.result_json()["status"], passes ? "updated" : "rolled_back") << version;
    EXPECT_FALSE(fs::exists(rig.result.parent_path() / "update-pending.json")) << version;
  }
}

TEST_F(WineHelper, ALeftoverResultIsNeitherReplacedNorAnswered) {
  WineRig rig("healthy 0.9.4-preview");
  write_text(rig.result, "an earlier result\n");
  EXPECT_EQ(rig.run_helper(), 1);
  EXPECT_EQ(rig.folders(), "old new absent");
  EXPECT_EQ(slurp(rig.result), "an earlier result\n");
}

TEST_F(WineHelper, AnInstallationReachedThroughALinkIsRefusedBeforeAnythingChanges) {
  WineRig rig("healthy 0.9.4-preview");
  // Wine shows a Linux link to a folder as a directory reparse point, as
  // Windows shows a junction or a directory link.
  fs::create_directory_symlink(rig.root, rig.dir.path / "Linked");
  rig.plan["install_dir"] = windows_path(rig.dir.path / "Linked" / "Lumarch");
  EXPECT_EQ(rig.run_helper(), 1);
  EXPECT_EQ(rig.folders(), "old new absent");
  // No canonical installation path, so no safe place for even the minimal result.
  EXPECT_FALSE(fs::exists(rig.result));
}
