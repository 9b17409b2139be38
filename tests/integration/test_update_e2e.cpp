// The whole update path on Linux as a user meets it (the rig is shared with
// the Windows run): an installed test package of 0.9.3-preview on a private X
// server, a signed 0.9.4-preview served by a real HTTPS service in this
// process's own network namespace, the update panel's buttons pressed with real
// keys, the program quitting, the real helper swapping and probing, and the
// next start of the installed program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <csignal>

#include "support/test_packages.hpp"
#include "support/update_e2e_linux.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using namespace lumarch::testing::e2e;
using lumarch::update::json;

namespace {

using UpdateEndToEnd = EndToEnd;

}  // namespace

TEST_F(UpdateEndToEnd, ThePanelInstallsTheNextVersionAndTheNextStartSaysSo) {
  Machine m;
  ASSERT_EQ(version_of(m.program()), "Lumarch 0.9.3-preview\n");
  serve(packages->next);
  const auto before = service->requests().size();

  update_through_the_panel(m, "update");
  ASSERT_EQ(helper_status(), 0);

  expect_one_check_and_download(before, packages->next);
  const fs::path backup = expect_next_in_place(m);
  const json result = m.result();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["version"], "0.9.4-preview");
  EXPECT_EQ(result["backup_dir"], backup.string());

  next_start_says(m, "Updated to 0.9.4-preview. Your preferences are unchanged.", "update-5-updated");
  m.end();
  EXPECT_EQ(slurp(m.settings), m.preferences);

  // The menu entry written by the first start still starts the installation, and validates.
  const fs::path entry = m.dir.path / "home/.local/share/applications/lumarch-watch.desktop";
  EXPECT_EQ(exec_of(entry), (m.install / "Lumarch-Watch").string());
  EXPECT_EQ(validated(entry), "") << slurp(entry);
}

TEST_F(UpdateEndToEnd, AVersionThatFailsItsProbeIsRolledBackAndThePanelSaysSo) {
  Machine m;
  const auto old_tree = tree_of(m.install);
  serve(packages->broken);

  update_through_the_panel(m, "rollback");
  ASSERT_EQ(helper_status(), 1);

  expect_rolled_back(m, old_tree);
  EXPECT_EQ(json::parse(slurp(m.install / "BUILD-INFO.json"))["version"], "0.9.3-preview");
  EXPECT_EQ(m.result(), json::parse(R"({"ok": false, "message": "The update could not be installed. )"
                                    R"(Your previous version was kept or restored. Please try again."})"));

  next_start_says(
      m, "The last update could not be installed. Your previous version is available. Try checking again.",
      "rollback-5-restored");
  m.end();
}

// Quitting while a download crawls: the transfer is cut off, its partial file
// removed, and the program gone at once rather than when the server gives up.
TEST_F(UpdateEndToEnd, QuittingDuringASlowDownloadEndsAtOnceAndLeavesNothing) {
  Machine m;
  serve(packages->next, {{"drip", 20}});
  m.start();
  ASSERT_TRUE(focused(LAUNCHER)) << "no launcher";
  key("shift+Tab space");  // "Check for updates"
  ASSERT_TRUE(m.says("Version 0.9.4-preview is ready. Download it whenever you like.")) << m.statuses();
  key("shift+Tab space");  // "Download update"
  ASSERT_TRUE(m.says("Downloading and checking the update…")) << m.statuses();
  const fs::path updates = m.settings_dir / "updates";
  const auto partial = [&] {
    std::vector<fs::path> out;
    if (fs::exists(updates))
      for (const auto& e : fs::directory_iterator(updates)) out.push_back(e.path());
    return out;
  };
  ASSERT_TRUE(x::wait_until([&] { return !partial().empty(); }, 20000)) << "the download never began";

  // Quit as a log-out does (the same quit as the tray's and the launcher's).
  const auto asked = std::chrono::steady_clock::now();
  m.signal(SIGTERM);
  EXPECT_EQ(m.finish(10000), 0) << "still running with its transfer";
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  EXPECT_LT(took, 3.0);
  EXPECT_TRUE(partial().empty()) << "a partial file stays behind";
  EXPECT_EQ(slurp(m.settings), m.preferences);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  platform = &LINUX;
  ::testing::AddGlobalTestEnvironment(new e2e::Environment);
  return RUN_ALL_TESTS();
}
