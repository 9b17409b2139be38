// The Windows install transaction on real folders with scripted Windows calls:
// every plan check and what the entry then writes, junctions, the parent wait
// and its cap, folder moves while files are held open, the polled probe, the
// process-tree end, the undo and every result form.
#include <gtest/gtest.h>

#include "support/fake_windows.hpp"
#include "support/update_rig.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using lumarch::update::json;
namespace win = lumarch::update::windows;
namespace wm = win::messages;

namespace {

// A Windows installation of 0.9.3-preview beside a staged, verified
// 0.9.4-preview, and the plan the main program would have written.
struct WindowsRig {
  TempDir dir{"lumarch-windows"};
  // install, stage and backup are siblings under root, as validation demands. The control files
  // (job, health, result) live under settings, outside all three trees, so moving a tree never
  // moves them.
  fs::path root, install, stage, backup, settings, job, archive, result, health;
  // Shared by the names of the stage, the backup and the job folder. Validation rejects a backup
  // name whose ident is in upper case.
  std::string ident;
  json plan;
  // Snapshots of both versions, taken before any test touches the folders; at() identifies a
  // folder by comparing against them.
  std::map<std::string, std::string> old_tree, new_tree;
  FakeWindows api;

  WindowsRig() {
    root = dir.path / "Programs";
    install = root / "Lumarch";
    for (const auto& e : kit::build_entries("0.9.3-preview", "watch", "win32"))
      write_text(install / e.name, e.data);
    // The same file exists in both versions with different text. It also gives the tests a file
    // below the top level to hold open.
    write_text(install / "assets" / "notes.txt", "old assets");
    old_tree = tree_of(install);

    settings = dir.path / "AppData" / "duskline";
    fs::create_directories(settings / "updates");
    auto entries = kit::build_entries("0.9.4-preview", "watch", "win32");
    entries.push_back(kit::dir_entry("assets/"));
    entries.push_back(kit::file_entry("assets/notes.txt", "new assets"));
    archive = settings / "updates" / "release.zip";
    kit::write_zip(archive, entries);
    const json manifest =
        kit::manifest_for(archive, {"0.9.4-preview", "watch", "windows-x86_64", unix_now() + 3600});

    ident = lumarch::update::random_ident();
    stage = root / ("Lumarch.update-" + ident);
    backup = root / ("Lumarch.backup-" + ident);
    // The stage comes from the real extraction of the archive, so it matches the manifest that is
    // signed into the plan below. A test that adds a file to it breaks that match.
    lumarch::update::extract_verified(archive, stage, manifest);
    new_tree = tree_of(stage);
    job = settings / "updates" / ("job-" + ident);
    // The job folder has to exist before the run: the plan is written into it, and a health file
    // whose parent folder is missing is refused. The health and result files themselves are only
    // named here, as a leftover result would be refused too.
    fs::create_directory(job);
    result = settings / "update-result.json";
    health = job / "health.json";
    // The defaults describe a run that succeeds. Process 7000 does not exist in the fake, so there
    // is no parent to wait for, and exit_timeout and health_timeout are left out, which selects
    // 120 s and 45 s.
    plan = json{{"schema", 1},
                {"install_dir", install.string()},
                {"stage_dir", stage.string()},
                {"backup_dir", backup.string()},
                {"parent_pid", 7000},
                {"edition", "watch"},
                {"platform", "windows-x86_64"},
                {"current_version", "0.9.3-preview"},
                {"version", "0.9.4-preview"},
                {"executable", "Lumarch-Watch.exe"},
                {"archive", archive.string()},
                {"release", kit::sign_payload(test_key(), manifest.dump())},
                {"settings_dir", settings.string()},
                {"launch_args", json::array()},
                {"health_file", health.string()},
                {"health_token", lumarch::update::random_ident()},
                {"result_file", result.string()}};
    // By default the probe answers as the new version does and exits at once.
    api.probe = [this](const std::vector<std::string>& args) {
      // The version is read from the plan when the probe runs, not when the rig is built. The
      // lambda holds this, so a rig must stay where it was constructed.
      answer(args, plan["version"].get<std::string>());
      // The three values are how long the probe runs (no value means it never exits), its exit
      // code and how many child processes it leaves running.
      return FakeWindows::ProbeRun{0.5, 0, 0};
    };
  }

  // What a probed program writes: the token it was given and its version.
  static void answer(const std::vector<std::string>& args, const std::string& version) {
    // The positions follow the probe's command line: --update-health-file, path,
    // --update-health-token, token. at() throws if the helper passes fewer arguments, where []
    // would read out of bounds.
    write_text(args.at(1), json{{"token", args.at(3)}, {"version", version}}.dump());
  }

  // Writes the plan as it stands at the call, so a test may edit it until then. The exit code is 0
  // for an installed update, 1 when the old version stays or is put back, and 2 for a bad command
  // line, a failed undo or a result that could not be written after a move.
  int run() {
    const fs::path plan_file = job / "plan.json";
    write_text(plan_file, plan.dump());
    return win::windows_entry({"Lumarch-Update.exe", "--plan", plan_file.string()}, api);
  }
  // Which whole version a folder holds.
  std::string at(const fs::path& p) const {
    // symlink_status looks at the entry itself, so a dangling link counts as present and not as
    // absent.
    if (!fs::exists(fs::symlink_status(p))) return "absent";
    const auto tree = tree_of(p);
    // "mixed" stands for any content that equals neither snapshot, such as a folder with a single
    // file added or lost.
    return tree == old_tree ? "old" : tree == new_tree ? "new" : "mixed";
  }
  // The order is installation, stage, backup. "old new absent" is the state before the swap and
  // after a full undo; "new absent old" is the state after a successful swap.
  std::string folders() const { return at(install) + " " + at(stage) + " " + at(backup); }
  json result_json() const { return json::parse(slurp(result)); }
};

// Builds the exact text of the full failure result: two-space indentation and a final newline.
// rollback_error is null unless the undo itself failed, hence a json parameter that takes either
// null or text. The minimal result is a different form, on one line and without backup_dir.
std::string failed_text(const char* status, const std::string& error, const json& rollback_error,
                        const fs::path& backup) {
  return json{{"ok", false},
              {"status", status},
              {"error", error},
              {"rollback_error", rollback_error},
              {"backup_dir", backup.string()}}
             .dump(2) +
         "\n";
}

}  // namespace

TEST(WindowsValidate, EveryRuleStopsBeforeAnythingMovesAndLeavesTheMinimalResult) {
  struct Case {
    const char* name;
    // Applied to a finished, valid rig, so each case breaks the plan or the folders in one respect
    // and the expected message can be tied to it.
    std::function<void(WindowsRig&)> edit;
    std::string message;
    // False where a tree path breaks the path rules or the result path itself is refused or
    // already taken. The entry must then write nothing there.
    bool minimal_result = true;  // whether the entry may write its minimal result
  };
  const std::vector<Case> cases = {
      {"file added to the stage", [](WindowsRig& r) { write_text(r.stage / "extra.dll", "x"); },
       lumarch::update::messages::UNEXPECTED_FILES},
      {"schema 2", [](WindowsRig& r) { r.plan["schema"] = 2; }, wm::UNSUPPORTED_PLAN},
      {"schema as text", [](WindowsRig& r) { r.plan["schema"] = "1"; }, wm::UNSUPPORTED_PLAN},
      // a tree path that fails the path rules leaves no safe place for a result
      {"relative backup", [](WindowsRig& r) { r.plan["backup_dir"] = "Lumarch.backup-" + r.ident; },
       wm::NOT_ABSOLUTE, false},
      {"installation reached through a junction", [](WindowsRig& r) { r.api.junctions.insert(r.root); },
       wm::LINKED, false},
      {"installation folder itself a junction", [](WindowsRig& r) { r.api.junctions.insert(r.install); },
       wm::LINKED, false},
      {"installation behind a symbolic link",
       [](WindowsRig& r) {
         // The plan names the same folder on disk, only by way of a link. Reaching the right
         // folder is not enough; the path to it must be free of links.
         fs::create_directory_symlink(r.root, r.dir.path / "link");
         r.plan["install_dir"] = (r.dir.path / "link" / "Lumarch").string();
       },
       wm::LINKED, false},
      {"junction inside the stage", [](WindowsRig& r) { r.api.junctions.insert(r.stage / "assets"); },
       wm::LINKED},
      {"backup named as the installation in other letters",
       [](WindowsRig& r) { r.plan["backup_dir"] = (r.root / "LUMARCH").string(); }, wm::NOT_DISTINCT},
      {"stage in another folder",
       [](WindowsRig& r) {
         // The stage is moved for real and the plan follows it, so its content still verifies and
         // only the rule about a common parent folder is broken.
         fs::create_directory(r.dir.path / "elsewhere");
         fs::rename(r.stage, r.dir.path / "elsewhere" / r.stage.filename());
         r.plan["stage_dir"] = (r.dir.path / "elsewhere" / r.stage.filename()).string();
       },
       // the staged-tree check reads the stage where the plan says, so it passes
       wm::NOT_SIBLINGS},
      {"upper-case ident in the backup",
       [](WindowsRig& r) {
         std::string id = r.ident;
         for (char& c : id) c = static_cast<char>(std::toupper(c));
         // An ident made only of digits has no upper-case form. Forcing an 'A' makes sure the name
         // really breaks the rule on every run, since the ident is random.
         if (id == r.ident) id[0] = 'A';
         r.plan["backup_dir"] = (r.root / ("Lumarch.backup-" + id)).string();
       },
       wm::BAD_NAMES},
      {"backup named after another letter case of the installation",
       [](WindowsRig& r) { r.plan["backup_dir"] = (r.root / ("lumarch.backup-" + r.ident)).string(); },
       wm::BAD_NAMES},
      {"backup already there", [](WindowsRig& r) { fs::create_directory(r.backup); }, wm::MISSING_TREES},
      {"installation missing", [](WindowsRig& r) { fs::remove_all(r.install); }, wm::MISSING_TREES},
      {"installed build of another platform",
       [](WindowsRig& r) {
         // Product, version and edition match the plan; only the platform differs, linux instead
         // of win32.
         write_text(
             r.install / "BUILD-INFO.json",
             R"({"product": "Lumarch", "version": "0.9.3-preview", "edition": "watch", "platform": "linux"})");
       },
       wm::BUILD_MISMATCH},
      {"installed build of the other edition",
       [](WindowsRig& r) {
         // Here the edition alone is wrong, playable instead of watch.
         write_text(
             r.install / "BUILD-INFO.json",
             R"({"product": "Lumarch", "version": "0.9.3-preview", "edition": "playable", "platform": "win32"})");
       },
       wm::BUILD_MISMATCH},
      {"installed version changed", [](WindowsRig& r) { r.plan["current_version"] = "0.9.2-preview"; },
       wm::INSTALLED_CHANGED},
      {"old executable missing", [](WindowsRig& r) { fs::remove(r.install / "Lumarch-Watch.exe"); },
       wm::EXECUTABLE_MISSING},
      {"old executable a folder",
       [](WindowsRig& r) {
         // The name still exists afterwards, so a check for mere existence would pass. The
         // executable has to be a file.
         fs::remove(r.install / "Lumarch-Watch.exe");
         fs::create_directory(r.install / "Lumarch-Watch.exe");
       },
       wm::EXECUTABLE_MISSING},
      {"health file inside the installation",
       [](WindowsRig& r) { r.plan["health_file"] = (r.install / "health.json").string(); },
       wm::CONTROL_INSIDE},
      {"result file inside the future backup",
       [](WindowsRig& r) { r.plan["result_file"] = (r.backup / "update-result.json").string(); },
       wm::CONTROL_INSIDE, false},
      {"result file inside the installation in other letters",
       [](WindowsRig& r) { r.plan["result_file"] = (r.root / "LUMARCH" / "update-result.json").string(); },
       wm::CONTROL_INSIDE, false},
      {"result file behind a junction", [](WindowsRig& r) { r.api.junctions.insert(r.settings); },
       wm::CONTROL_INSIDE, false},
      {"health folder missing",
       [](WindowsRig& r) { r.plan["health_file"] = (r.settings / "gone" / "health.json").string(); },
       wm::CONTROL_STATE},
      {"leftover result file", [](WindowsRig& r) { write_text(r.result, "earlier result\n"); },
       wm::CONTROL_STATE, false},
      {"short token", [](WindowsRig& r) { r.plan["health_token"] = std::string(31, 'a'); }, wm::BAD_TOKEN},
      {"token not text", [](WindowsRig& r) { r.plan["health_token"] = 12345; }, wm::BAD_TOKEN},
      {"launch arguments not a list", [](WindowsRig& r) { r.plan["launch_args"] = "--watch"; },
       wm::BAD_LAUNCH_ARGS},
      {"launch argument a number",
       [](WindowsRig& r) {
         // The first element is valid, so a check that stops at the first element would miss the
         // number.
         r.plan["launch_args"] = json::array({"--watch", 3});
       },
       wm::BAD_LAUNCH_ARGS},
  };
  for (const auto& c : cases) {
    // A new rig for each case, because the edits damage folders and a run may leave a result file
    // that would make the next run fail for another reason.
    WindowsRig rig;
    c.edit(rig);
    // The rule is checked twice: directly, for its message, and then through the entry, for what
    // reaches the disk. The second check relies on validate leaving the folders as it found them.
    EXPECT_EQ(message_of([&] { win::validate(rig.plan, rig.api); }), c.message) << c.name;

    const std::string leftover = fs::exists(rig.result) ? slurp(rig.result) : "";
    // Taken after the edit, because several cases change the trees themselves. What counts is that
    // the run adds no change of its own.
    const auto before_install = tree_of(rig.install), before_stage = tree_of(rig.stage);
    EXPECT_EQ(rig.run(), 1) << c.name;
    // No process was opened, so the plan is refused before the parent is even looked at.
    EXPECT_TRUE(rig.api.opened.empty()) << c.name << ": waited for the parent";
    EXPECT_EQ(rig.api.moves, 0) << c.name;
    EXPECT_TRUE(rig.api.launches.empty()) << c.name;
    EXPECT_EQ(tree_of(rig.install), before_install) << c.name;
    EXPECT_EQ(tree_of(rig.stage), before_stage) << c.name;
    if (c.minimal_result) {
      // The minimal form is a single line with a space after each colon and comma. The message is
      // pasted in unescaped, so this comparison holds only for messages that need no JSON
      // escaping.
      EXPECT_EQ(slurp(rig.result),
                R"({"ok": false, "status": "not_applied", "error": ")" + c.message + "\"}\n")
          << c.name;
    } else if (!leftover.empty()) {
      EXPECT_EQ(slurp(rig.result), leftover) << c.name << ": an existing result was replaced";
    } else {
      EXPECT_FALSE(fs::exists(rig.result)) << c.name;
    }
  }
}

TEST(WindowsCanonical, AbsoluteNamesResolvedAndEveryReparsePointOnTheWayRefused) {
  WindowsRig rig;
  EXPECT_EQ(message_of([&] { win::canonical("Programs/Lumarch", rig.api); }), wm::NOT_ABSOLUTE);
  // Folder x does not exist, so this passes only if the dots are removed from the name without
  // asking the disk.
  EXPECT_EQ(win::canonical(rig.root / "x" / ".." / "Lumarch" / ".", rig.api), rig.install);
  // ".." is resolved by name, as Windows does, so a junction it steps back
  // out of is never walked and is not refused.
  fs::create_directory(rig.root / "j");
  // An ordinary folder that the fake reports as a junction, which lets the test run on systems
  // that have none.
  rig.api.junctions.insert(rig.root / "j");
  EXPECT_EQ(win::canonical(rig.root / "j" / ".." / "Lumarch", rig.api), rig.install);
  EXPECT_EQ(message_of([&] { win::canonical(rig.root / "j" / "below", rig.api); }), wm::LINKED);
  // A path that does not exist yet passes as long as nothing above it is a link.
  EXPECT_EQ(win::canonical(rig.backup, rig.api), rig.backup);
  // The link points to nothing, so a check that follows links would take the backup path for free.
  // The link itself has to be seen.
  fs::create_symlink(rig.dir.path / "nowhere", rig.backup);
  EXPECT_EQ(message_of([&] { win::canonical(rig.backup, rig.api); }), wm::LINKED);
}

TEST(WindowsApply, InstallsProbesAndWritesTheIndentedResult) {
  WindowsRig rig;
  // A temporary file left by an earlier run must not stop the result from being written, and must
  // be gone at the end. The += works on a copy made by fs::path(...), so rig.result keeps its
  // value.
  write_text(fs::path(rig.result) += ".tmp", "stale temporary");
  rig.api.probe = [&](const std::vector<std::string>& args) {
    // The new version is in place and the old one kept when the probe runs.
    EXPECT_EQ(rig.at(rig.install), "new");
    EXPECT_EQ(rig.at(rig.backup), "old");
    WindowsRig::answer(args, "0.9.4-preview");
    return FakeWindows::ProbeRun{3.0, 0, 0};
  };
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.folders(), "new absent old");
  // Compared byte for byte, so indentation, key order and the final newline are fixed. Only the
  // path goes through dump(), which adds the quotes and any escaping it needs.
  EXPECT_EQ(slurp(rig.result),
            "{\n  \"ok\": true,\n  \"status\": \"updated\",\n  \"version\": \"0.9.4-preview\",\n"
            "  \"backup_dir\": " +
                json(rig.backup.string()).dump() + "\n}\n");
  EXPECT_FALSE(fs::exists(fs::path(rig.result) += ".tmp"));

  ASSERT_EQ(rig.api.launches.size(), 1u);
  const auto& probe = rig.api.launches[0];
  // This path names the new executable, because by now the stage has taken the installation's
  // place.
  EXPECT_EQ(probe.executable, rig.install / "Lumarch-Watch.exe");
  EXPECT_EQ(probe.args, (std::vector<std::string>{"--update-health-file", rig.health.string(),
                                                  "--update-health-token", rig.plan["health_token"]}));
  EXPECT_EQ(probe.folder, rig.install);
  EXPECT_TRUE(probe.dll_directory_reset_before);
  EXPECT_FALSE(probe.discard_output);  // the helper's own (null) streams pass on
  // Every handle the helper opened through the fake has been closed by the time it returns.
  EXPECT_EQ(rig.api.open_handles(), 0u);
}

TEST(WindowsWait, ParentIdsRefusedAtOnce) {
  // Text, a boolean and a fraction are in the list because the value must be a JSON integer; the
  // JSON library would convert true or 1.5 to an integer if simply asked for one. 2^40 does not
  // fit a 32-bit process id and would become 0 if cut down to one.
  for (const json& pid :
       {json(0), json(-3), json(4000), json("7000"), json(true), json(1.5), json(std::uint64_t(1) << 40)}) {
    WindowsRig rig;
    EXPECT_EQ(message_of([&] { win::wait_for_parent(pid, 120, rig.api); }), wm::BAD_PARENT) << pid.dump();
    EXPECT_TRUE(rig.api.opened.empty()) << pid.dump();
  }
}

TEST(WindowsWait, AParentAlreadyGoneLetsTheTransactionGoOnAtOnce) {
  WindowsRig rig;  // 7000 is no process: OpenProcess answers 87
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.api.opened, std::vector<std::uint32_t>{7000});
  EXPECT_TRUE(rig.api.waits.empty());
  EXPECT_EQ(rig.folders(), "new absent old");
}

TEST(WindowsWait, OtherOpenErrorsStopWithTheirCode) {
  WindowsRig rig;
  // Error 5 is "access denied": the process may well be running, so unlike error 87 it cannot be
  // read as a parent that has gone.
  rig.api.open_errors[7000] = 5;
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.folders(), "old new absent");
  // The plan was valid by this point, so the full form is written, with backup_dir, although
  // nothing has moved.
  EXPECT_EQ(slurp(rig.result),
            failed_text("not_applied", std::string(wm::CANNOT_WAIT) + " (error 5)", nullptr, rig.backup));
}

TEST(WindowsWait, OneWaitWithTheCappedTimeOut) {
  struct Case {
    // Kept as JSON so that the table can hold text, fractions and negative numbers as a plan file
    // could.
    json exit_timeout;  // null: absent
    std::uint32_t milliseconds;
  };
  // Valid values are converted to milliseconds and capped at 300 s: 2.5 becomes 2500 and 1000
  // becomes 300000. Zero, a negative number and text fall back to the default of 120 s; they do
  // not stop the update.
  for (const Case& c : std::vector<Case>{
           {nullptr, 120000}, {1000, 300000}, {2.5, 2500}, {0, 120000}, {-4, 120000}, {"60", 120000}}) {
    WindowsRig rig;
    if (!c.exit_timeout.is_null()) rig.plan["exit_timeout"] = c.exit_timeout;
    rig.plan["parent_pid"] = rig.api.add_process(std::nullopt);  // never exits
    EXPECT_EQ(rig.run(), 1) << c.exit_timeout.dump();
    // One entry in the list means a single wait for the whole time, not a polling loop.
    EXPECT_EQ(rig.api.waits, std::vector<std::uint32_t>{c.milliseconds}) << c.exit_timeout.dump();
    EXPECT_EQ(rig.folders(), "old new absent");
    EXPECT_EQ(slurp(rig.result), failed_text("not_applied", wm::DID_NOT_EXIT, nullptr, rig.backup));
    EXPECT_EQ(rig.api.open_handles(), 0u);
  }
  // A parent that exits during the wait lets it go on.
  WindowsRig rig;
  // 30 s lies within the default wait of 120 s.
  rig.plan["parent_pid"] = rig.api.add_process(30.0);
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.folders(), "new absent old");
}

TEST(WindowsMove, AFileHeldOpenDelaysTheMoveForFifteenSecondsAtMost) {
  {
    WindowsRig rig;
    rig.api.hold(rig.install / "Lumarch-Watch.exe", 10);
    EXPECT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.folders(), "new absent old");
    // A hold of 10 s with a try every 0.25 s makes 10 / 0.25 = 40 tries. The counter includes
    // refused moves.
    EXPECT_GE(rig.api.moves, 40);  // retried every 0.25 s
  }
  {
    WindowsRig rig;
    // A file open deep inside the folder blocks the rename of the whole folder. 20 s is longer
    // than the helper keeps trying, so this run has to give up.
    rig.api.hold(rig.install / "assets" / "notes.txt", 20);
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.folders(), "old new absent");
    // Error 32 is the sharing violation, the refusal that is retried. The message names the
    // installation, which shows that the stage's own trial move had already passed.
    const std::string error =
        "Cannot move " + rig.install.string() + " to " + rig.backup.string() + " (error 32)";
    EXPECT_EQ(slurp(rig.result), failed_text("not_applied", error, nullptr, rig.backup));
    // Measured on the fake's clock. The lower bound shows that the full 15 s were used, the upper
    // one that there was no second round of retries.
    EXPECT_GE(rig.api.elapsed(), 15.0);
    EXPECT_LT(rig.api.elapsed(), 16.0);
  }
  {
    // Any other refusal is final at once.
    WindowsRig rig;
    rig.api.move_error = [](const fs::path&, const fs::path&) { return 3u; };
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.api.moves, 1);
    EXPECT_EQ(rig.folders(), "old new absent");
  }
}

TEST(WindowsMove, AHeldStageIsWaitedForBeforeTheInstallationMoves) {
  // One value on each side of the 15 s limit.
  for (double held : {10.0, 20.0}) {
    WindowsRig rig;
    rig.api.hold(rig.stage / "assets" / "notes.txt", held);
    const int status = rig.run();
    if (held < 15) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rig.folders(), "new absent old");
      // The update went through only after the file was released.
      EXPECT_GE(rig.api.elapsed(), held);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(rig.folders(), "old new absent");
      EXPECT_EQ(rig.result_json()["status"], "not_applied");
    }
    // However long the stage was held, the installation folder was never missing for a moment.
    EXPECT_EQ(rig.api.absent_for(rig.install), 0.0) << held;
  }
}

TEST(WindowsApply, APendingRecordStandsForTheTransactionUntilItsResult) {
  for (bool passes : {true, false}) {
    WindowsRig rig;
    // Filled while the probe runs and checked after the run, because the record has been removed
    // by then.
    json seen;
    rig.api.probe = [&](const auto& args) {
      seen = json::parse(slurp(rig.settings / "update-pending.json"));
      // Answering with the old version makes the health check fail, so the second round covers the
      // removal of the record after a rollback as well.
      WindowsRig::answer(args, passes ? "0.9.4-preview" : "0.9.3-preview");
      return FakeWindows::ProbeRun{1.0, 0, 0};
    };
    EXPECT_EQ(rig.run(), passes ? 0 : 1);
    EXPECT_EQ(seen["status"], "pending");
    EXPECT_EQ(seen["version"], "0.9.4-preview");
    EXPECT_EQ(seen["backup_dir"], rig.backup.string());
    EXPECT_FALSE(fs::exists(rig.settings / "update-pending.json")) << "removed once the result is written";
    EXPECT_TRUE(fs::exists(rig.result));
  }
}

TEST(WindowsProbe, WhatTheProbeLeftRunningIsEndedWithItsJob) {
  struct Case {
    const char* name;
    const char* version;  // what the probe answers before it exits
    int status;
    const char* folders;
  };
  const std::vector<Case> cases = {
      {"failing probe", "0.9.3-preview", 1, "old new absent"},
      {"passing probe", "0.9.4-preview", 0, "new absent old"},
  };
  for (const auto& c : cases) {
    WindowsRig rig;
    // It exits, but a child it started keeps running in the new installation's folder.
    rig.api.probe = [&](const auto& args) {
      WindowsRig::answer(args, c.version);
      // Exits normally after 1.0 but leaves one child behind.
      return FakeWindows::ProbeRun{1.0, 0, 1};
    };
    // For the failing probe this also depends on the order of steps: the undo has to move the
    // folder the child runs in, so the child must be ended before it.
    EXPECT_EQ(rig.run(), c.status) << c.name;
    EXPECT_EQ(rig.folders(), c.folders) << c.name;
    if (c.status == 1) {
      EXPECT_EQ(rig.result_json()["status"], "rolled_back") << c.name;
    }
    ASSERT_EQ(rig.api.jobs_made, 1) << c.name;
    // The job must be set when the probe is started. On Windows the children of a process in a job
    // join that job by default, so ending it reaches processes the helper never saw.
    EXPECT_NE(rig.api.launches.at(0).job, 0u) << c.name << ": the probe starts inside the job";
    // The children are found by their parent's id, and they must be ended after a passing probe as
    // well as after a failing one.
    for (const auto& [id, p] : rig.api.processes)
      if (p.parent == rig.api.launches.at(0).id) {
        EXPECT_TRUE(p.ended_by_job) << c.name;
      }
    EXPECT_EQ(rig.api.open_handles(), 0u) << c.name;
  }
}

TEST(WindowsProbe, ANewVersionThatNeverExitsIsEndedWithItsTreeAndRolledBack) {
  // null leaves the key out and selects 45 s; 500 is cut to 120 s.
  for (const json& health_timeout : {json(nullptr), json(500)}) {
    WindowsRig rig;
    if (!health_timeout.is_null()) rig.plan["health_timeout"] = health_timeout;
    rig.api.probe = [](const std::vector<std::string>& args) {
      WindowsRig::answer(args, "0.9.4-preview");  // a right answer does not count while it runs
      return FakeWindows::ProbeRun{std::nullopt, 0, 2};
    };
    EXPECT_EQ(rig.run(), 1);
    EXPECT_EQ(rig.folders(), "old new absent");
    // A probe that never exits gets its own message, distinct from the one for a probe that exits
    // with a wrong answer.
    EXPECT_EQ(slurp(rig.result), failed_text("rolled_back", wm::NOT_CONFIRMED, nullptr, rig.backup));

    ASSERT_EQ(rig.api.launches.size(), 2u);
    const auto& probe = rig.api.launches[0];
    const auto& taskkill = rig.api.launches[1];
    // The mixed separators are expected: the Windows folder is a fixed text, and the rest is
    // appended by std::filesystem, which joins with a slash on the system running this test.
    EXPECT_EQ(taskkill.executable.string(), "C:\\Windows/System32/taskkill.exe");
    // /T extends the kill to the child processes and /F forces it. Without /T the two children of
    // this probe would live on.
    EXPECT_EQ(taskkill.args, (std::vector<std::string>{"/PID", std::to_string(probe.id), "/T", "/F"}));
    EXPECT_TRUE(taskkill.discard_output);
    // Covers the probe itself and both of its children.
    for (const auto& [id, p] : rig.api.processes)
      if (id == probe.id || p.parent == probe.id) {
        EXPECT_TRUE(p.ended_by_taskkill) << id;
      }
    // Polled up to the (capped) limit, then at most 15 s for taskkill and 15 s for the child.
    const double limit = health_timeout.is_null() ? 45 : 120;
    EXPECT_GE(rig.api.elapsed(), limit);
    // In the fake the processes end as soon as taskkill runs, so the waits allowed after the limit
    // add less than a second here.
    EXPECT_LT(rig.api.elapsed(), limit + 1);
    EXPECT_EQ(rig.api.open_handles(), 0u);
  }
}

TEST(WindowsProbe, EveryWrongAnswerIsRolledBack) {
  struct Case {
    const char* name;
    // Each probe below exits by itself after 1.0, so every case is decided by its answer or its
    // exit code and none by the time limit.
    std::function<FakeWindows::ProbeRun(const std::vector<std::string>&)> probe;
  };
  const std::vector<Case> cases = {
      {"another version",
       [](const auto& args) {
         WindowsRig::answer(args, "0.9.3-preview");
         return FakeWindows::ProbeRun{1.0, 0, 0};
       }},
      {"right answer, exit code 3",
       [](const auto& args) {
         // The health file alone is not enough; the exit code has to be 0 as well.
         WindowsRig::answer(args, "0.9.4-preview");
         return FakeWindows::ProbeRun{1.0, 3, 0};
       }},
      {"no health file",
       [](const auto&) {
         // A clean exit proves nothing by itself when the health file was never written.
         return FakeWindows::ProbeRun{1.0, 0, 0};
       }},
      {"another token",
       [](const auto& args) {
         // The version is right, but the token shows that the file was not written in answer to
         // this probe.
         write_text(args.at(1), R"({"token": "not the token", "version": "0.9.4-preview"})");
         return FakeWindows::ProbeRun{1.0, 0, 0};
       }},
      {"unreadable health file",
       [](const auto& args) {
         // Cut off in the middle of an object. The parse error has to count as a failed answer and
         // lead to the undo; if it escaped, the new version would stay in place.
         write_text(args.at(1), "{\"token\": ");
         return FakeWindows::ProbeRun{1.0, 0, 0};
       }},
  };
  for (const auto& c : cases) {
    WindowsRig rig;
    rig.api.probe = c.probe;
    EXPECT_EQ(rig.run(), 1) << c.name;
    EXPECT_EQ(rig.folders(), "old new absent") << c.name;
    EXPECT_EQ(slurp(rig.result), failed_text("rolled_back", wm::HEALTH_FAILED, nullptr, rig.backup))
        << c.name;
    EXPECT_EQ(rig.api.launches.size(), 1u) << c.name << ": an exited probe needs no taskkill";
  }
}

TEST(WindowsUndo, AFailedUndoStopsAtOnceAndSaysWhere) {
  WindowsRig rig;
  rig.api.probe = [](const auto& args) {
    WindowsRig::answer(args, "0.9.3-preview");
    return FakeWindows::ProbeRun{1.0, 0, 0};
  };
  // Moving the new version back out of the installation folder fails for good.
  rig.api.move_error = [&](const fs::path& from, const fs::path& to) {
    // Only the move from the installation back to the stage is refused; 0 lets the others proceed.
    // 1117 is not the sharing violation, so it is not retried.
    return from == rig.install && to == rig.stage ? 1117u : 0u;
  };
  // Exit code 2 sets a failed undo apart from a completed rollback, which returns 1.
  EXPECT_EQ(rig.run(), 2);
  // It stopped there: the old version was not moved over a folder still in use.
  EXPECT_EQ(rig.folders(), "new absent old");
  // The result carries both errors: what made the update fail, and separately which move of the
  // undo was refused.
  const std::string undo_error =
      "Cannot move " + rig.install.string() + " to " + rig.stage.string() + " (error 1117)";
  EXPECT_EQ(slurp(rig.result), failed_text("rollback_failed", wm::HEALTH_FAILED, undo_error, rig.backup));
}

TEST(WindowsUndo, ASecondMoveThatFailsIsUndoneToo) {
  WindowsRig rig;
  // The stage moves (its trial rename passes), but not into the installation's place.
  rig.api.move_error = [&](const fs::path& from, const fs::path& to) {
    // Both ends of the move are compared, so the trial rename, which has another destination,
    // still passes. By the time this move is refused the installation already sits at the backup
    // path.
    return from == rig.stage && to == rig.install ? 1u : 0u;
  };
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.folders(), "old new absent");
  // Rolled back, not "not_applied": the first move had taken place and had to be reversed.
  EXPECT_EQ(rig.result_json()["status"], "rolled_back");
  EXPECT_TRUE(rig.api.launches.empty());
}

// A result that cannot be written once anything has moved: retried, and never
// replaced by a minimal "not applied" when it still fails.
TEST(WindowsResult, AHeldResultFileIsRetriedAndNeverBecomesNotApplied) {
  struct Case {
    const char* name;
    // Together the two flags choose among the three outcomes: installed, rolled back, or a failed
    // undo.
    bool probe_passes, undo_fails;
    double held_for;  // seconds; < 0: for good
    int status;
    const char* written;  // the status in the result, or "" for none
    const char* folders;
  };
  // Each outcome appears with a short and a permanent hold. The folders are the same in both rows
  // of a pair, so failing to write the result changes nothing on disk; only the exit code becomes
  // 2 and no result exists.
  const std::vector<Case> cases = {
      {"installed, held 5 s", true, false, 5, 0, "updated", "new absent old"},
      {"installed, held for good", true, false, -1, 2, "", "new absent old"},
      {"rolled back, held 5 s", false, false, 5, 1, "rolled_back", "old new absent"},
      {"rolled back, held for good", false, false, -1, 2, "", "old new absent"},
      {"undo failed, held 5 s", false, true, 5, 2, "rollback_failed", "new absent old"},
      {"undo failed, held for good", false, true, -1, 2, "", "new absent old"},
  };
  for (const auto& c : cases) {
    WindowsRig rig;
    // Otherwise the rig's own probe stays, which answers correctly.
    if (!c.probe_passes)
      rig.api.probe = [](const auto& args) {
        WindowsRig::answer(args, "0.9.3-preview");
        return FakeWindows::ProbeRun{1.0, 0, 0};
      };
    if (c.undo_fails)
      rig.api.move_error = [&](const fs::path& from, const fs::path& to) {
        return from == rig.install && to == rig.stage ? 1117u : 0u;
      };
    // The scanner takes hold of new files once the probe has started.
    const auto scripted = rig.api.probe;
    // scripted is captured by value, the rest by reference; rig and c both outlive the run.
    rig.api.probe = [&, scripted](const std::vector<std::string>& args) {
      const auto run = scripted(args);
      // The refusal starts with the probe, after the pending record was written, so it affects the
      // files written later. The extra second covers the probe's own run: with held_for 5 the hold
      // ends 6 s after the launch, about 5 s after a probe that runs for 1.0.
      if (c.held_for < 0)
        rig.api.refuse_new_files_forever = true;
      else
        rig.api.refuse_new_files_until =
            rig.api.clock + std::chrono::seconds(static_cast<int>(c.held_for) + 1);
      return run;
    };
    EXPECT_EQ(rig.run(), c.status) << c.name;
    EXPECT_EQ(rig.folders(), c.folders) << c.name;
    // An empty text means that no result is expected, so the file must not exist at all.
    if (*c.written)
      EXPECT_EQ(rig.result_json()["status"], c.written) << c.name;
    else
      EXPECT_FALSE(fs::exists(rig.result)) << c.name << ": no false result";
  }
}

TEST(WindowsResult, SystemMessagesInTheAnsiCodePageStillGiveAValidResult) {
  WindowsRig rig;
  // "Accès refusé." in Windows-1252, as FormatMessageA returns it on a French system.
  rig.api.attribute_failures[rig.stage / "assets"] = "Acc\xe8s refus\xe9.";
  // The failing attribute query stops the run during validation, before anything has moved.
  EXPECT_EQ(rig.run(), 1);
  EXPECT_EQ(rig.folders(), "old new absent");
  ASSERT_TRUE(fs::exists(rig.result));
  const json minimal = rig.result_json();  // parses: valid UTF-8
  EXPECT_EQ(minimal["status"], "not_applied");
  // The bytes E8 and E9 are not valid UTF-8 where they stand, and each is replaced by U+FFFD,
  // which is EF BF BD in UTF-8. The rest of the message is kept.
  EXPECT_EQ(minimal["error"], "Acc\xef\xbf\xbds refus\xef\xbf\xbd.");
}

TEST(WindowsEntry, CommandLineAndUnreadablePlans) {
  WindowsRig rig;
  ::testing::internal::CaptureStderr();
  // The four calls cover a missing option, an option without its value, an extra argument and an
  // unknown option. All return 2, which separates a wrong command line from a plan that cannot be
  // read.
  EXPECT_EQ(win::windows_entry({"Lumarch-Update.exe"}, rig.api), 2);
  EXPECT_EQ(win::windows_entry({"Lumarch-Update.exe", "--plan"}, rig.api), 2);
  EXPECT_EQ(win::windows_entry({"Lumarch-Update.exe", "--plan", "a", "--force"}, rig.api), 2);
  EXPECT_EQ(win::windows_entry({"Lumarch-Update.exe", "--verbose", "--plan", "a"}, rig.api), 2);
  ::testing::internal::GetCapturedStderr();
  // The command line is correct here, so the missing file gives 1.
  EXPECT_EQ(win::windows_entry({"Lumarch-Update.exe", "--plan", (rig.job / "absent.json").string()}, rig.api),
            1);
  write_text(rig.job / "broken.json", "{\"schema\": 1,");
  EXPECT_EQ(
      win::windows_entry({"Lumarch-Update.exe", "--plan=" + (rig.job / "broken.json").string()}, rig.api), 1);
  // The place for the result is known only from the plan, so an unreadable plan leaves none.
  EXPECT_FALSE(fs::exists(rig.result));
  EXPECT_EQ(rig.folders(), "old new absent");

  // Off Windows the helper's Windows side refuses after reading its command line.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(win::windows_main({"Lumarch-Update.exe", "--plan", "plan.json"}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(wm::NOT_WINDOWS) + "\n");
  ::testing::internal::CaptureStderr();
  // The command line is judged before the platform, so this returns 2 and not 1.
  EXPECT_EQ(win::windows_main({"Lumarch-Update.exe"}), 2);
  ::testing::internal::GetCapturedStderr();
}

TEST(WindowsQuoting, ArgumentsSurviveTheCommandLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"C:\\Program Files\\Lumarch\\Lumarch-Watch.exe", "\"C:\\Program Files\\Lumarch\\Lumarch-Watch.exe\""},
      {"C:\\with space\\", "\"C:\\with space\\\\\""},
      {"C:\\no\\space\\", "C:\\no\\space\\"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(win::quote_argument(arg), quoted) << arg;
}

// The steps a test can stop the helper at, in order, with the folders as each
// one finds them: the installation is missing only between the two moves of
// the swap and of its undo.
TEST(WindowsSteps, EachStepSeesTheFoldersItNames) {
  struct Case {
    const char* name;
    // The version the probe reports decides which of the two step lists applies.
    std::string probed_version;
    std::vector<std::string> steps;  // "step: I S B"
  };
  // Both lists agree up to "probing". After that a passing probe gives "probed", while a failing
  // one goes straight to "undoing".
  const std::vector<Case> cases = {
      {"installed",
       "0.9.4-preview",
       {"waiting: old new absent", "parent_exited: old new absent", "rechecked: old new absent",
        "pending_written: old new absent", "stage_tried: old new absent", "backed_up: absent new old",
        "new_in_place: new absent old", "probing: new absent old", "probed: new absent old",
        "result_written: new absent old"}},
      {"rolled back",
       "0.9.3-preview",
       {"waiting: old new absent", "parent_exited: old new absent", "rechecked: old new absent",
        "pending_written: old new absent", "stage_tried: old new absent", "backed_up: absent new old",
        "new_in_place: new absent old", "probing: new absent old", "undoing: new absent old",
        "new_moved_out: absent new old", "undone: old new absent", "result_written: old new absent"}},
  };
  for (const auto& c : cases) {
    WindowsRig rig;
    rig.api.probe = [&](const std::vector<std::string>& args) {
      WindowsRig::answer(args, c.probed_version);
      return FakeWindows::ProbeRun{1.0, 0, 0};
    };
    std::vector<std::string> seen;
    // The folders are read inside the hook, at the moment of each step, since afterwards only the
    // final state could be seen.
    win::set_step_hook([&](const char* step) { seen.push_back(std::string(step) + ": " + rig.folders()); });
    rig.run();
    // The hook is set outside the rig and refers to seen and rig, which end with this pass of the
    // loop. Left in place, it would be called with dangling references by a later run.
    win::set_step_hook(nullptr);
    // Comparing the whole list fixes the order and also catches a step that is added, dropped or
    // repeated.
    EXPECT_EQ(seen, c.steps) << c.name;
  }
}
