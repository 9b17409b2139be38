// The update helper against real folders and real processes: path checks,
// waiting, the health probe, the swap and its undo, the result file, and
// SIGKILL at every step of the transaction.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include "helper/update_apply.hpp"
#include "support/update_rig.hpp"
#include "update/update_client.hpp"

namespace fs = std::filesystem;
using namespace lumarch::update;
using namespace lumarch::testing;
namespace hm = lumarch::update::helper_messages;

namespace {

const auto no_wait = [](const json&) {};
const auto no_probe = [](const fs::path&, const json&) {};

std::string helper() {
  return LUMARCH_UPDATE_HELPER;
}

}  // namespace

// Each case gets a fresh rig and spoils it in one way, so the message names the rule that was hit.
// The rig is then put through checked_paths alone and through the whole of apply_plan, which must
// give the same message. The case with a foreign owner calls chown to 65534, which takes root.
TEST(CheckedPaths, EveryRuleAndItsMessage) {
  struct Case {
    const char* name;
    // Changes the plan, the folders on disk, or both, before anything is checked.
    std::function<void(InstallRig&)> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"windows plan", [](InstallRig& r) { r.plan["platform"] = "windows-x86_64"; }, hm::UNSUPPORTED_PLAN},
      {"schema 2", [](InstallRig& r) { r.plan["schema"] = 2; }, hm::UNSUPPORTED_PLAN},
      {"schema as text", [](InstallRig& r) { r.plan["schema"] = "1"; }, hm::UNSUPPORTED_PLAN},
      {"relative install", [](InstallRig& r) { r.plan["install_dir"] = "opt/lumarch"; }, hm::LINKED_PATH},
      {"dot-dot in the stage",
       [](InstallRig& r) { r.plan["stage_dir"] = (r.root / "x" / ".." / r.stage.filename()).string(); },
       hm::LINKED_PATH},
      {"install reached through a link",
       [](InstallRig& r) {
         // All three paths go through the link, so they are still siblings of one another and the
         // link is the one thing wrong with them.
         fs::create_directory_symlink(r.root, r.dir.path / "link");
         r.plan["install_dir"] = (r.dir.path / "link" / "lumarch").string();
         r.plan["stage_dir"] = (r.dir.path / "link" / r.stage.filename()).string();
         r.plan["backup_dir"] = (r.dir.path / "link" / r.backup.filename()).string();
       },
       hm::LINKED_PATH},
      {"install itself a link",
       [](InstallRig& r) {
         // The plan's text stays as it was: the link takes the installation's old name, so the
         // problem shows on the disk and not in the path string.
         fs::rename(r.install, r.root / "real");
         fs::create_directory_symlink(r.root / "real", r.install);
       },
       hm::LINKED_PATH},
      {"stage elsewhere",
       [](InstallRig& r) {
         // The stage is really moved, under its own name. It exists and is named correctly, which
         // leaves its parent folder as the reason for the refusal.
         fs::create_directory(r.dir.path / "elsewhere");
         fs::rename(r.stage, r.dir.path / "elsewhere" / r.stage.filename());
         r.plan["stage_dir"] = (r.dir.path / "elsewhere" / r.stage.filename()).string();
       },
       hm::RECOVERY_PATHS},
      {"backup exists", [](InstallRig& r) { fs::create_directory(r.backup); }, hm::RECOVERY_PATHS},
      {"backup a dangling link", [](InstallRig& r) { fs::create_symlink(r.dir.path / "nowhere", r.backup); },
       hm::LINKED_PATH},
      {"stage name of another install",
       [](InstallRig& r) {
         // The ident is still the right one; just the part before ".update-" belongs to another
         // installation.
         const fs::path other = r.root / ("other.update-" + r.ident);
         fs::rename(r.stage, other);
         r.plan["stage_dir"] = other.string();
       },
       hm::STAGING_NAME},
      {"upper-case ident",
       [](InstallRig& r) {
         std::string id = r.ident;
         for (char& c : id) c = static_cast<char>(std::toupper(c));
         // An ident made of digits alone comes through toupper unchanged. Putting an 'A' in front
         // then makes sure the name differs from the valid one: "0123" would become "A123".
         if (id == r.ident) id[0] = 'A';
         r.plan["backup_dir"] = (r.root / ("lumarch.backup-" + id)).string();
       },
       hm::STAGING_NAME},
      {"short ident", [](InstallRig& r) { r.plan["backup_dir"] = (r.root / "lumarch.backup-abc").string(); },
       hm::STAGING_NAME},
      {"install of another user",
       [](InstallRig& r) { ASSERT_EQ(::chown(r.install.c_str(), 65534, 65534), 0); }, hm::WRONG_USER},
      {"install missing", [](InstallRig& r) { fs::remove_all(r.install); }, hm::WRONG_USER},
      {"installed version changed", [](InstallRig& r) { r.plan["current_version"] = "0.9.2-preview"; },
       hm::INSTALL_CHANGED},
      {"installed edition differs",
       [](InstallRig& r) {
         // Product and version stay as installed, so the edition alone has to cause the refusal.
         write_text(r.install / "BUILD-INFO.json",
                    R"({"product": "Lumarch", "version": "0.9.3-preview", "edition": "playable"})");
       },
       hm::INSTALL_CHANGED},
  };
  for (const auto& c : cases) {
    InstallRig rig;
    c.edit(rig);
    EXPECT_EQ(message_of([&] { checked_paths(rig.plan); }), c.message) << c.name;
    // The whole transaction stops there too, with nothing moved.
    const auto before_install = tree_of(rig.install), before_stage = tree_of(rig.stage);
    // Set by the wait step. It must stay false: a plan with bad paths is turned down before the
    // helper starts waiting for the program.
    bool waited = false;
    EXPECT_EQ(message_of([&] {
                apply_plan(
                    rig.plan, [&](const json&) { waited = true; }, no_probe);
              }),
              c.message)
        << c.name;
    EXPECT_FALSE(waited) << c.name;
    EXPECT_EQ(tree_of(rig.install), before_install) << c.name;
    EXPECT_EQ(tree_of(rig.stage), before_stage) << c.name;
  }
  // The counterpart to the refusals: an unedited rig passes, so the messages above come from the
  // edits and not from the rig itself.
  InstallRig good;
  const InstallPaths p = checked_paths(good.plan);
  EXPECT_EQ(p.install, good.install);
  EXPECT_EQ(p.stage, good.stage);
  EXPECT_EQ(p.backup, good.backup);
}

TEST(WaitParent, RefusedIdsAtOnce) {
  // Beside the ids that are too low and this process's own, the list holds values of the wrong
  // JSON kind: text, a boolean, and 12.0, which is a float although it is whole. The last one is
  // 2^40 = 1099511627776, too large for a 32-bit pid_t; cut down to 32 bits it would turn into 0.
  for (const json& pid : {json(1), json(0), json(-5), json(::getpid()), json("4242"), json(true), json(12.0),
                          json(std::uint64_t(1) << 40)})
    EXPECT_EQ(message_of([&] { wait_parent(pid, std::chrono::milliseconds(100)); }), hm::INVALID_PROCESS)
        << pid.dump();
}

TEST(WaitParent, ReturnsWhenTheProcessEndsAndTimesOutWhileItRuns) {
  {
    Child sleeper({"sleep", "0.6"});
    // The sleeper is this process's own child and would stay a zombie after its end. The thread
    // reaps it at once, so this block covers a process that disappears entirely; the last block
    // covers the zombie.
    std::thread reaper([&] { sleeper.wait(); });
    EXPECT_EQ(message_of([&] { wait_parent(json(sleeper.pid), std::chrono::seconds(20)); }), "");
    // Joined before the block ends, because the thread uses sleeper by reference and destroying a
    // joinable std::thread terminates the program.
    reaper.join();
  }
  {
    Child sleeper({"sleep", "30"});
    // The limit of 700 ms runs out long before the 30 s sleep does, so the wait has to give up.
    EXPECT_EQ(message_of([&] { wait_parent(json(sleeper.pid), std::chrono::milliseconds(700)); }),
              hm::DID_NOT_CLOSE);
    // Signal 0 delivers nothing; it just asks whether the process still exists.
    EXPECT_EQ(::kill(sleeper.pid, 0), 0) << "waiting must not end the program";
  }
  {
    // Ended but not reaped yet: it has exited as far as the update is concerned.
    Child quick({"true"});
    // Time for `true` to exit. Nobody has waited for it yet, so its pid still exists and a plain
    // kill(pid, 0) would still find it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(message_of([&] { wait_parent(json(quick.pid), std::chrono::seconds(5)); }), "");
  }
}

// The check has to run as an unprivileged user while the test itself stays root, so a forked child
// changes user, calls wait_parent on the root process and hands its verdict back as its exit
// status.
TEST(WaitParent, AProcessOfAnotherUserCannotBeWaitedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take on another user";
  Child other({"sleep", "30"});  // runs as root
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Group before user: once setuid has given up root, the process may no longer change its
    // group. Status 3 tells a failed change of user from a wrong message, which gives 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // The comparison is made here because a failed expectation in the forked child would not reach
    // the parent's test results. The child leaves through _exit, so it neither runs the destructor
    // of `other` nor goes on with the remaining tests.
    const std::string m = message_of([&] { wait_parent(json(other.pid), std::chrono::seconds(2)); });
    ::_exit(m == hm::CANNOT_WAIT ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The staged program is replaced by a shell script, which gets the path for its answer as "$2". A
// probe passes when the script exits with 0 and has left a regular file with the plan's token and
// the new version; the failing cases each miss one of these.
TEST(HealthProbe, ExitStatusTokenAndVersionAllDecide) {
  struct Case {
    const char* name;
    std::string script;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"answers", probe_script("0.9.4-preview"), true},
      {"exits 3 after answering", probe_script("", probe_answer("0.9.4-preview") + "; exit 3"), false},
      {"another token",
       probe_script("", "printf '{\"token\": \"x\", \"version\": \"0.9.4-preview\"}' > \"$2\""), false},
      {"another version", probe_script("0.9.3-preview"), false},
      {"writes nothing", probe_script("", "exit 0"), false},
      {"killed by a signal", probe_script("", "kill -9 $$"), false},
      // Checked by kind, never opened as a pipe that would block the helper.
      {"answers through a named pipe", probe_script("", "rm -f \"$2\"; mkfifo \"$2\"; exit 0"), false},
  };
  for (const auto& c : cases) {
    // The probe is pointed straight at the stage; no swap is needed to test it.
    InstallRig rig(c.script);
    const std::string m = message_of([&] { health_probe(rig.stage, rig.plan); });
    EXPECT_EQ(m, c.passes ? "" : hm::PROBE_FAILED) << c.name;
  }
  // An acknowledgement that is not JSON fails in its own way (and still fails).
  InstallRig garbage(probe_script("", "printf 'not json' > \"$2\""));
  EXPECT_NE(message_of([&] { health_probe(garbage.stage, garbage.plan); }), "");
}

TEST(HealthProbe, AnOldAcknowledgementIsDeletedFirst) {
  // The file planted below holds the right token and version, while the script exits with 0 and
  // writes nothing. The probe could pass here just by believing the old file.
  InstallRig rig(probe_script("", "exit 0"));
  write_text(rig.plan["health_file"].get<std::string>(),
             json{{"token", rig.plan["health_token"]}, {"version", "0.9.4-preview"}}.dump());
  EXPECT_EQ(message_of([&] { health_probe(rig.stage, rig.plan); }), hm::PROBE_FAILED);
}

TEST(HealthProbe, EnvironmentWorkingFolderAndStreams) {
  // The script's own output goes to /dev/null, so it reports through env.txt beside the answer
  // file. It reads the links under /proc/$$ because $$ stays the pid of the main shell even inside
  // $(...), where /proc/self would show the substitution's pipe as stream 1. They are read before
  // the braces, whose redirection would change stream 1 as well.
  InstallRig rig(
      probe_script("",
                   "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                   "{ echo \"qpa=$QT_QPA_PLATFORM\"; echo \"ld=$LD_LIBRARY_PATH\"; echo \"cwd=$(pwd)\"; "
                   "echo \"$streams\"; } > \"$(dirname \"$2\")/env.txt\""));
  ::setenv("LD_LIBRARY_PATH", "/helper/private/libs", 1);
  ::setenv("LD_LIBRARY_PATH_ORIG", "/users/own/libs", 1);
  EXPECT_EQ(message_of([&] { health_probe(rig.stage, rig.plan); }), hm::PROBE_FAILED);  // it does not answer
  // The value saved in LD_LIBRARY_PATH_ORIG takes the place of the helper's own path, so the
  // program sees /users/own/libs and not /helper/private/libs.
  EXPECT_EQ(slurp(rig.job / "env.txt"), "qpa=offscreen\nld=/users/own/libs\ncwd=" + rig.stage.string() +
                                            "\n/dev/null\n/dev/null\n/dev/null\n");
  // Without a saved search path the helper's own is not passed on at all.
  ::setenv("LD_LIBRARY_PATH_ORIG", "", 1);
  EXPECT_EQ(message_of([&] { health_probe(rig.stage, rig.plan); }), hm::PROBE_FAILED);
  // The line breaks on both sides are part of the search, so a line with any path after "ld=" does
  // not match.
  EXPECT_NE(slurp(rig.job / "env.txt").find("\nld=\n"), std::string::npos);
  ::unsetenv("LD_LIBRARY_PATH");
  ::unsetenv("LD_LIBRARY_PATH_ORIG");
}

TEST(HealthProbe, AHangingProgramIsKilledWithWhatItStartedAtTheLimit) {
  // The script starts a background sleep, notes its pid and then hangs itself. Killing just the
  // script would leave that grandchild running for 300 s.
  InstallRig rig(probe_script("", "sleep 300 & echo $! > \"$(dirname \"$2\")/grandchild\"; sleep 300"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(message_of([&] { health_probe(rig.stage, rig.plan, std::chrono::milliseconds(1500)); }),
            hm::PROBE_FAILED);
  // Well above the 1.5 s limit, to allow for a slow machine, and far below the 300 s that waiting
  // for the sleeps would take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const std::string grandchild = slurp(rig.job / "grandchild");
  ASSERT_FALSE(grandchild.empty());
  // Killed with its process group; reaped by init (or this test as subreaper), so give it a moment.
  bool gone = false;
  // At most 50 rounds of 100 ms, so about 5 s.
  for (int i = 0; i < 50 && !gone; ++i) {
    // When this process is the subreaper, the killed grandchild becomes its zombie, and a zombie
    // still answers kill(pid, 0). Collecting it here lets the check below succeed. The loop ends
    // on 0 (children left, none finished) and on -1 (no children). It takes the status of
    // whichever child has ended, so do not keep a Child across it whose status is still needed.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    gone = ::kill(std::stoi(grandchild), 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
}

// ---- the transaction in this process, with its steps replaced where a test needs it

TEST(ApplyPlan, SwapsAndKeepsTheOldVersionAsBackup) {
  // Runs once with the real exchange and once with a step that returns false, as where folders
  // cannot be exchanged. apply_plan must then reach the same end state in another way.
  for (bool exchange_allowed : {true, false}) {
    InstallRig rig;
    // ExchangeStep is spelled out because the two branches of ?: need a common type; the lambda is
    // then converted to it.
    const ExchangeStep exchange = exchange_allowed ? ExchangeStep(exchange_folders)
                                                   : [](const fs::path&, const fs::path&) { return false; };
    std::string probed_version;
    const json result = apply_plan(
        rig.plan, no_wait,
        [&](const fs::path& i, const json& plan) {
          // The probe gets the installation's path, not the stage's, and the new version is
          // already there: the swap comes first and is undone if the probe throws.
          EXPECT_EQ(i, rig.install);
          probed_version = rig.installed();
          health_probe(i, plan);
        },
        exchange);
    EXPECT_EQ(probed_version, "new");
    EXPECT_EQ(rig.installed(), "new") << exchange_allowed;
    EXPECT_EQ(rig.at(rig.backup), "old");
    EXPECT_FALSE(fs::exists(rig.stage));
    // Compared as text, so the order of the keys and the spacing count too.
    EXPECT_EQ(one_line_json(result),
              "{\"ok\": true, \"version\": \"0.9.4-preview\", \"backup_dir\": \"" + rig.backup.string() +
                  "\", \"message\": \"Update installed. Open Lumarch when you are ready.\"}");
  }
}

TEST(ApplyPlan, AFailedProbeUndoesTheSwap) {
  for (bool exchange_allowed : {true, false}) {
    // The script exits with 0 but gives no answer, which is enough to fail the probe after the
    // swap.
    InstallRig rig(probe_script("", "exit 0"));
    const ExchangeStep exchange = exchange_allowed ? ExchangeStep(exchange_folders)
                                                   : [](const fs::path&, const fs::path&) { return false; };
    EXPECT_EQ(message_of([&] {
                apply_plan(
                    rig.plan, no_wait, [](auto& i, auto& p) { health_probe(i, p); }, exchange);
              }),
              hm::PROBE_FAILED);
    EXPECT_EQ(rig.installed(), "old") << exchange_allowed;
    EXPECT_EQ(rig.at(rig.stage), "new");
    // A backup left behind would also make checked_paths refuse the same plan next time, with
    // RECOVERY_PATHS.
    EXPECT_FALSE(fs::exists(rig.backup));
  }
}

TEST(ApplyPlan, AFailedUndoRaisesRecoveryWithTheBackupPath) {
  InstallRig rig;
  // Something takes S's name while the probe runs: the new version cannot go back there.
  const std::string m = message_of([&] {
    // The RecoveryError is turned into an UpdateError with a prefix, so one comparison of text
    // checks both the kind of error and the path it carries.
    try {
      apply_plan(rig.plan, no_wait, [&](const fs::path&, const json&) {
        // The swap has moved the stage away, so its name is free. The file makes the new folder
        // non-empty, and a folder cannot be renamed onto one that is not empty.
        write_text(rig.stage / "intruder", "x");
        throw UpdateError(hm::PROBE_FAILED);
      });
    } catch (const RecoveryError& e) {
      throw UpdateError(std::string("recovery: ") + e.what());
    }
  });
  EXPECT_EQ(m, "recovery: " + rig.backup.string());
  // Stopped at the first failure of the undo: the old version is back in place,
  // the new one waits at B, which the result names.
  EXPECT_EQ(rig.installed(), "old");
  EXPECT_EQ(rig.at(rig.backup), "new");
}

TEST(ApplyPlan, EverythingIsCheckedAgainAfterTheWait) {
  struct Case {
    const char* name;
    // Runs inside the wait step, when the first round of checks has already passed. The message
    // therefore has to come from the second round, or from the wait itself where the case throws.
    std::function<void(InstallRig&)> during_wait;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"file added to the stage", [](InstallRig& r) { write_text(r.stage / "extra.so", "x"); },
       messages::UNEXPECTED_FILES},
      {"staged byte changed",
       [](InstallRig& r) { write_text(r.stage / "assets" / "notes.txt", "new assetz"); },
       messages::STAGED_CHANGED},
      {"backup appeared", [](InstallRig& r) { fs::create_directory(r.backup); }, hm::RECOVERY_PATHS},
      {"installation replaced",
       [](InstallRig& r) {
         // Product and edition still fit; "0.9.3" in place of "0.9.3-preview" is the whole
         // difference.
         write_text(r.install / "BUILD-INFO.json",
                    R"({"product": "Lumarch", "version": "0.9.3", "edition": "watch"})");
       },
       hm::INSTALL_CHANGED},
      {"program did not close", [](InstallRig&) { throw UpdateError(hm::DID_NOT_CLOSE); }, hm::DID_NOT_CLOSE},
  };
  for (const auto& c : cases) {
    InstallRig rig;
    bool probed = false;
    std::map<std::string, std::string> install_after_wait, stage_after_wait;
    EXPECT_EQ(message_of([&] {
                apply_plan(
                    rig.plan,
                    [&](const json&) {
                      // Recorded once before the change too, because one case throws from
                      // during_wait and never reaches the second recording. Without these two
                      // lines its trees would be compared with empty maps.
                      install_after_wait = tree_of(rig.install);
                      stage_after_wait = tree_of(rig.stage);
                      c.during_wait(rig);
                      // Recorded again with the change included, so the comparison at the end
                      // shows what apply_plan itself did to the folders, which must be nothing.
                      install_after_wait = tree_of(rig.install);
                      stage_after_wait = tree_of(rig.stage);
                    },
                    [&](const fs::path&, const json&) { probed = true; });
              }),
              c.message)
        << c.name;
    EXPECT_FALSE(probed) << c.name;
    EXPECT_EQ(tree_of(rig.install), install_after_wait) << c.name;
    EXPECT_EQ(tree_of(rig.stage), stage_after_wait) << c.name;
  }
}

TEST(ApplyPlan, AStagedTreeThatFailsBeforeTheWaitIsNeverWaitedFor) {
  InstallRig rig;
  write_text(rig.stage / "extra", "x");
  // Stays false because the stage is verified before the wait as well as after it; a stage that is
  // already bad does not make the helper wait for the program to quit.
  bool waited = false;
  EXPECT_EQ(message_of([&] {
              apply_plan(
                  rig.plan, [&](const json&) { waited = true; }, no_probe);
            }),
            messages::UNEXPECTED_FILES);
  EXPECT_FALSE(waited);
}

// ---- the real helper program

TEST(HelperProgram, CommandLineErrorsEndWithTwo) {
  // Status 2 stands for wrong usage and 1 for a failed update. A plan that does not exist gives 1,
  // so a 2 for the plan "x" shows that the arguments were refused before any plan was read.
  // Shortened forms such as --pl and a repeated --plan count as errors.
  for (const std::vector<std::string>& args : {std::vector<std::string>{helper()},
                                               {helper(), "--plan"},
                                               {helper(), "--plans", "x"},
                                               {helper(), "--plan", "x", "extra"},
                                               {helper(), "-p", "x"},
                                               {helper(), "--pl", "x"},
                                               {helper(), "--pla=x"},
                                               {helper(), "--plan", "x", "--plan", "y"}})
    EXPECT_EQ(run(args), 2) << args.size();
}

TEST(HelperProgram, AnUnreadablePlanEndsWithOneAndNoResult) {
  InstallRig rig;
  write_text(rig.job / "plan.json", "{not json");
  // The path of the result file is itself part of the plan. Without a readable plan there is
  // nowhere to write a result, and the exit status is the one sign of failure.
  EXPECT_EQ(run({helper(), "--plan", (rig.job / "plan.json").string()}), 1);
  EXPECT_EQ(run({helper(), "--plan", (rig.job / "missing.json").string()}), 1);
  EXPECT_FALSE(fs::exists(rig.settings / "update-result.json"));
}

// Control files that are not small regular files end the helper at once, before anything moves.
TEST(HelperProgram, ControlFilesOfTheWrongKindOrSizeAreRefused) {
  struct Case {
    const char* name;
    std::function<fs::path(InstallRig&)> make_plan;  // returns the plan's path
    // True where the plan itself can be read and names a result file, so that the failure can be
    // recorded.
    bool result_written;
  };
  const std::vector<Case> cases = {
      {"plan is a named pipe",
       [](InstallRig& r) {
         // Opening a pipe for reading blocks until a writer comes, and none does here. A helper
         // that opened it that way would hang the test.
         const fs::path p = r.job / "plan.json";
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       false},
      {"plan is a folder",
       [](InstallRig& r) {
         fs::create_directory(r.job / "plan.json");
         return r.job / "plan.json";
       },
       false},
      {"plan larger than 64 KiB",
       [](InstallRig& r) {
         // The padding alone fills 64 KiB = 65536 bytes; the rest of the plan takes the file over
         // the limit.
         r.plan["padding"] = std::string(65536, ' ');
         return r.write_plan();
       },
       false},
      {"plan without a result file",
       [](InstallRig& r) {
         r.plan.erase("result_file");
         return r.write_plan();
       },
       false},
      {"installation's BUILD-INFO.json is a named pipe",
       [](InstallRig& r) {
         fs::remove(r.install / "BUILD-INFO.json");
         EXPECT_EQ(::mkfifo((r.install / "BUILD-INFO.json").c_str(), 0644), 0);
         // Taken again because the pipe now belongs to the installation that must be found unmoved
         // afterwards.
         r.old_tree = tree_of(r.install);
         return r.write_plan();
       },
       true},
  };
  for (const auto& c : cases) {
    InstallRig rig;
    // None of the kinds of id that wait_parent refuses, so the process id is not what ends these
    // runs.
    rig.plan["parent_pid"] = 999999;
    const fs::path plan = c.make_plan(rig);
    EXPECT_EQ(run({helper(), "--plan", plan.string()}), 1) << c.name;
    EXPECT_EQ(rig.installed(), "old") << c.name;
    EXPECT_EQ(rig.at(rig.stage), "new") << c.name;
    EXPECT_EQ(fs::exists(rig.settings / "update-result.json"), c.result_written) << c.name;
    // The pending record is written just before the swap, so its absence shows that the helper
    // stopped earlier.
    EXPECT_FALSE(fs::exists(rig.settings / PENDING_RECORD)) << c.name;
  }
}

TEST(HelperProgram, InstallsWaitingForTheRealParentAndWritesTheResult) {
  InstallRig rig;
  // The new installation folder takes the old one's permissions, not the stage's 0700.
  fs::permissions(rig.install, fs::perms(0751));
  // Makes sure the two modes differ to begin with; otherwise 0751 at the end would not prove that
  // it came from the old installation.
  ASSERT_EQ(mode_of(rig.stage), 0700u);
  Child parent({"sleep", "30"});
  rig.plan["parent_pid"] = parent.pid;
  Child helper_process({helper(), "--plan", rig.write_plan().string()});
  // Long enough for the helper to get going, while the parent still has most of its 30 s to sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(rig.installed(), "old") << "nothing moves while the program runs";
  parent.kill_now();
  EXPECT_EQ(helper_process.wait(), 0);
  EXPECT_EQ(rig.installed(), "new");
  EXPECT_EQ(rig.at(rig.backup), "old");
  EXPECT_EQ(mode_of(rig.install), 0751u);
  EXPECT_FALSE(fs::exists(rig.settings / PENDING_RECORD)) << "replaced by the final result";
  const fs::path result = rig.settings / "update-result.json";
  EXPECT_EQ(slurp(result), "{\"ok\": true, \"version\": \"0.9.4-preview\", \"backup_dir\": \"" +
                               rig.backup.string() +
                               "\", \"message\": \"Update installed. Open Lumarch when you are ready.\"}");
  EXPECT_EQ(mode_of(result), 0600u);
  EXPECT_FALSE(fs::exists(rig.settings / "update-result.tmp"));
  EXPECT_EQ(slurp(rig.settings / "settings.json"), "{\"fps\": 30}\n");
  // The reading side: the function that words the panel's line at the next start must understand
  // the file the helper has just written.
  EXPECT_EQ(last_update_outcome(rig.settings, "0.9.4-preview"),
            std::optional<std::string>("Updated to 0.9.4-preview. Your preferences are unchanged."));
}

TEST(HelperProgram, FailureFormsAndStatuses) {
  // One text for every cause. The result file does not say what went wrong, just that the old
  // version is there.
  const std::string failure =
      "{\"ok\": false, \"message\": \"The update could not be installed. Your previous version was kept or "
      "restored. Please try again.\"}";
  {
    InstallRig rig;
    rig.plan["platform"] = "windows-x86_64";
    rig.plan["parent_pid"] = 1;
    EXPECT_EQ(run({helper(), "--plan", rig.write_plan().string()}), 1);
    EXPECT_EQ(slurp(rig.settings / "update-result.json"), failure);
    EXPECT_EQ(rig.installed(), "old");
  }
  // The ids go through the plan file this time, and a refused id must still lead to a written
  // result and unmoved folders.
  for (const json& pid : {json(1), json("123"), json(nullptr)}) {
    InstallRig rig;
    rig.plan["parent_pid"] = pid;
    EXPECT_EQ(run({helper(), "--plan", rig.write_plan().string()}), 1);
    EXPECT_EQ(slurp(rig.settings / "update-result.json"), failure) << pid.dump();
    EXPECT_EQ(rig.installed(), "old");
    EXPECT_EQ(rig.at(rig.stage), "new");
  }
  {
    // A probe that answers with another token: rolled back, failure form.
    InstallRig rig(
        probe_script("", "printf '{\"token\": \"other\", \"version\": \"0.9.4-preview\"}' > \"$2\""));
    EXPECT_EQ(run({helper(), "--plan", rig.write_plan().string()}), 1);
    EXPECT_EQ(slurp(rig.settings / "update-result.json"), failure);
    EXPECT_EQ(rig.installed(), "old");
    EXPECT_EQ(rig.at(rig.stage), "new");
    EXPECT_FALSE(fs::exists(rig.backup));
  }
  {
    // An earlier temporary file that is a link is replaced, not written through.
    InstallRig rig;
    write_text(rig.dir.path / "victim", "keep");
    fs::create_symlink(rig.dir.path / "victim", rig.settings / "update-result.tmp");
    EXPECT_EQ(run({helper(), "--plan", rig.write_plan().string()}), 0);
    EXPECT_EQ(slurp(rig.dir.path / "victim"), "keep");
    EXPECT_EQ(rig.installed(), "new");
  }
}

// ---- SIGKILL, and the signals of a log-out, at each step

struct KillPoint {
  // Passed to the kill-point helper in LUMARCH_STOP_AT; it stops itself on reaching the step of
  // that name.
  const char* step;
  bool probe_passes;
  int signal;                 // SIGKILL, or a stop signal the helper handles
  // For signals the helper handles, this also gives its exit status: 0 for "new", 1 for "old".
  const char* install_after;  // what I holds afterwards
  bool result_written;
};

TEST(HelperKilled, TheInstallationHoldsOneWholeVersionAfterEveryKill) {
  // After SIGKILL the disk stays as it was at that step: "new" from the exchange on, "old" again
  // once the undo has exchanged back, and a result just from result_written on. After the other
  // signals the helper goes on to a proper end, so every such row has a result, and the new
  // version stays if it was already probed. At "exchanged", SIGKILL leaves "new" without a result,
  // while SIGTERM ends with "old" and a result.
  const std::vector<KillPoint> points = {
      {"paths_checked", true, SIGKILL, "old", false},
      {"stage_checked", true, SIGKILL, "old", false},
      {"waiting", true, SIGKILL, "old", false},
      {"parent_exited", true, SIGKILL, "old", false},
      {"rechecked", true, SIGKILL, "old", false},
      {"pending_written", true, SIGKILL, "old", false},
      {"exchanged", true, SIGKILL, "new", false},
      {"backed_up", true, SIGKILL, "new", false},
      {"probing", true, SIGKILL, "new", false},
      {"probed", true, SIGKILL, "new", false},
      {"result_temporary_written", true, SIGKILL, "new", false},
      {"result_written", true, SIGKILL, "new", true},
      {"pending_removed", true, SIGKILL, "new", true},
      {"probing", false, SIGKILL, "new", false},
      {"undo_exchanged", false, SIGKILL, "old", false},
      {"undone", false, SIGKILL, "old", false},
      {"result_temporary_written", false, SIGKILL, "old", false},
      {"result_written", false, SIGKILL, "old", true},
      // A log-out or shutdown: the step under way finishes, an unproven version is rolled back.
      {"waiting", true, SIGTERM, "old", true},
      {"pending_written", true, SIGHUP, "old", true},
      {"exchanged", true, SIGTERM, "old", true},
      {"backed_up", true, SIGINT, "old", true},
      {"probing", true, SIGTERM, "old", true},
      {"probed", true, SIGTERM, "new", true},
      {"probing", false, SIGHUP, "old", true},
      {"undo_exchanged", false, SIGTERM, "old", true},
  };
  for (const auto& k : points) {
    const std::string label = std::string(k.step) +
                              (k.probe_passes ? " (probe passes, " : " (probe fails, ") +
                              sigabbrev_np(k.signal) + ")";
    // A passing probe takes a moment, so a signal sent while it runs meets it running.
    InstallRig rig(k.probe_passes ? probe_script("", "sleep 1\n" + probe_answer("0.9.4-preview"))
                                  : probe_script("", "exit 1"));
    Child parent({"sleep", "30"});
    rig.plan["parent_pid"] = parent.pid;
    const std::string settings_before = slurp(rig.settings / "settings.json");
    Child h({LUMARCH_KILL_POINT_HELPER, "--plan", rig.write_plan().string()},
            {std::string("LUMARCH_STOP_AT=") + k.step});
    // The helper gets past its wait only when the parent is gone. In the "waiting" rows the parent
    // lives on until after the helper has ended, so there the signal, not the parent's exit, is
    // what ends the wait.
    if (std::string(k.step) != "waiting") parent.kill_now();
    ASSERT_TRUE(h.wait_stopped()) << label << ": the helper never reached this step";
    // SIGKILL works on a stopped process directly. Another signal stays pending until SIGCONT, so
    // it is sent first and meets the helper at exactly this step.
    if (k.signal == SIGKILL) {
      h.kill_now();
    } else {
      ::kill(h.pid, k.signal);
      ::kill(h.pid, SIGCONT);
      const int status = h.wait();
      // The std::string makes this a comparison of text; two const char* would be compared by
      // address.
      EXPECT_EQ(status, k.install_after == std::string("new") ? 0 : 1) << label;
    }
    parent.kill_now();

    EXPECT_EQ(rig.installed(), k.install_after) << label;
    EXPECT_EQ(slurp(rig.settings / "settings.json"), settings_before) << label;
    EXPECT_EQ(fs::exists(rig.settings / "update-result.json"), k.result_written) << label;
    // Nothing of either version is lost: the other one sits at S or B.
    const std::string other = k.install_after == std::string("old") ? "new" : "old";
    // After a complete swap the other version is at B, after a complete undo at S. A kill in
    // between may leave it at either, so both are accepted.
    EXPECT_TRUE(rig.at(rig.stage) == other || rig.at(rig.backup) == other) << label;
    // Once the pending record is down, the next start always has something to say.
    const bool pending = fs::exists(rig.settings / PENDING_RECORD);
    // The next start runs whatever is installed now, so that version is the one to ask the outcome
    // for.
    const std::string running = rig.installed() == "new" ? "0.9.4-preview" : "0.9.3-preview";
    const auto outcome = last_update_outcome(rig.settings, running);
    const bool before_pending = std::string(k.step) == "paths_checked" ||
                                std::string(k.step) == "stage_checked" || std::string(k.step) == "waiting" ||
                                std::string(k.step) == "parent_exited" || std::string(k.step) == "rechecked";
    // Without a result, the pending record alone decides whether the panel has something to say,
    // so both must appear from pending_written on and not before. With a result, the record may
    // still be there (killed at result_written) or not (at pending_removed), so it is not checked.
    if (!k.result_written) {
      EXPECT_EQ(pending, !before_pending) << label;
      EXPECT_EQ(outcome.has_value(), !before_pending) << label;
    } else {
      ASSERT_TRUE(outcome.has_value()) << label;
    }
    // An unproven new version in place names where the previous one waits.
    if (outcome && rig.installed() == "new" && !k.result_written) {
      EXPECT_NE(outcome->find(rig.backup.string()), std::string::npos) << label << ": " << *outcome;
    }
    // A table for a reader of the test's output; nothing is judged here.
    std::printf("%-7s at %-24s probe %-6s -> I holds %s, S %s, B %s, pending %s, panel: %s\n",
                sigabbrev_np(k.signal), k.step, k.probe_passes ? "passes" : "fails", rig.installed().c_str(),
                rig.at(rig.stage).c_str(), rig.at(rig.backup).c_str(), pending ? "yes" : "no",
                outcome ? outcome->c_str() : "(initial line)");
  }
}
