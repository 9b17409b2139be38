// A publisher's whole route on Linux, as far as a user's update: a release made
// by scripts/package, published with lumarch-release publish, served by
// Debian's nginx with the configuration publish wrote (over TLS from the
// test's own CA, in this process's own network namespace), and installed by a
// user through the launcher's update panel with real keys, the real helper
// swapping and probing, and the next start saying so.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/update_e2e_linux.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using namespace lumarch::testing::e2e;
using lumarch::update::json;

namespace {

using PublishedUpdate = EndToEnd;

}  // namespace

TEST_F(PublishedUpdate, AReleasePublishedAndServedByNginxIsInstalledThroughThePanel) {
  Machine m;
  ASSERT_EQ(version_of(m.program()), "Lumarch 0.9.3-preview\n");
  serve(packages->next);
  // The site offers the release's own envelope, and its own archive byte for byte.
  const json offer = site->response("watch", "linux-x86_64");
  EXPECT_EQ(offer["release"], json::parse(slurp(packages->next.envelope)));
  EXPECT_EQ(slurp(site->site / offered_downloads.at(packages->next.zip).substr(1)),
            slurp(packages->next.zip));
  const auto before = service->requests().size();

  update_through_the_panel(m, "published");
  ASSERT_EQ(helper_status(), 0);

  expect_one_check_and_download(before, packages->next);
  for (const json& request : service->requests()) EXPECT_EQ(request["status"], 200) << request;
  const fs::path backup = expect_next_in_place(m);
  const json result = m.result();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["version"], "0.9.4-preview");
  EXPECT_EQ(result["backup_dir"], backup.string());

  next_start_says(m, "Updated to 0.9.4-preview. Your preferences are unchanged.", "published-5-updated");
  m.end();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  platform = &LINUX;
  published_site = true;
  ::testing::AddGlobalTestEnvironment(new e2e::Environment);
  return RUN_ALL_TESTS();
}
