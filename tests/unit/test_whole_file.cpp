// Files written whole: the target holds either its old bytes or all the new
// ones, the temporary file is fresh and never a link followed, and nothing is
// left behind when a write fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/whole_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace lumarch;
using namespace lumarch::testing;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(WholeFile, ReplacesTheTargetAndLeavesOnlyIt) {
  TempDir dir;
  const fs::path target = dir.path / "settings.json";
  write_text(target, "old");
  bool seen = false;
  WholeFileOptions options{.temporary_prefix = ".settings-", .temporary_suffix = ".tmp", .owner_only = true};
  options.temporary_written = [&] {
    // The bytes are on disk under the temporary name; the target is still the old file.
    seen = true;
    EXPECT_EQ(slurp(target), "old");
    const auto names = names_in(dir.path);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with(".settings-") && names[0].ends_with(".tmp")) << names[0];
    EXPECT_EQ(names[0].size(), std::string(".settings-").size() + 16 + 4);
    EXPECT_EQ(slurp(dir.path / names[0]), "new bytes");
  };
  EXPECT_FALSE(write_file_whole(target, "new bytes", options));
  EXPECT_TRUE(seen);
  EXPECT_EQ(slurp(target), "new bytes");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WholeFile, AFileForOthersFollowsTheUmask) {
  TempDir dir;
  const mode_t before = ::umask(022);
  EXPECT_FALSE(write_file_whole(dir.path / "battle.png", "png"));
  ::umask(before);
  EXPECT_EQ(mode_of(dir.path / "battle.png"), 0644u);
}

TEST(WholeFile, AFixedTemporaryNameIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path victim = dir.path / "victim", target = dir.path / "update-result.json";
  write_text(victim, "precious");
  fs::create_symlink(victim, dir.path / "update-result.tmp");
  EXPECT_FALSE(
      write_file_whole(target, "{}", {.temporary = dir.path / "update-result.tmp", .owner_only = true}));
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(target), "{}");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path / "update-result.tmp")));
}

TEST(WholeFile, AFailureSaysWhyAndLeavesNothing) {
  TempDir dir;
  // The target's folder is missing: no temporary file can be made.
  const auto missing = write_file_whole(dir.path / "gone" / "x.json", "x");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->written);
  EXPECT_EQ(missing->error, ENOENT);
  EXPECT_FALSE(missing->reason.empty());
  // The target is a folder: the temporary is written, the rename fails, and it goes again.
  fs::create_directory(dir.path / "folder");
  write_text(dir.path / "folder" / "inside", "kept");
  const auto folder = write_file_whole(dir.path / "folder", "x");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->written);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"folder"});
  EXPECT_EQ(slurp(dir.path / "folder" / "inside"), "kept");
}
