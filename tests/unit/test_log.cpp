#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "shell/log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using lumarch::testing::slurp;
using namespace lumarch;

namespace {}  // namespace

TEST(Log, OneLinePerRecordWithLevelAndSource) {
  lumarch::testing::TempDir dir;
  ASSERT_TRUE(setup_log(dir.path / "duskline"));
  app_log()->info("Background ready; tray icon {}", "hidden");
  audio_log()->warn("Audio unavailable; continuing silently: {}", "no device");
  app_log()->error("Idle monitor failed");
  app_log()->debug("not written");
  app_log()->flush();
  EXPECT_EQ(slurp(dir.path / "duskline" / "duskline.log"),
            "INFO:duskline.app:Background ready; tray icon hidden\n"
            "WARNING:duskline.audio:Audio unavailable; continuing silently: no device\n"
            "ERROR:duskline.app:Idle monitor failed\n");
  setup_log(std::nullopt);
}

TEST(Log, RotatesAtTheSizeLimitKeepingTwoGenerations) {
  lumarch::testing::TempDir dir;
  ASSERT_TRUE(setup_log(dir.path));
  const std::string line(999, 'x');  // 1000 bytes a record with its prefix and newline, roughly
  for (int i = 0; i < 1600; ++i) app_log()->info("{} {}", i, line);
  app_log()->flush();
  for (const char* name : {"duskline.log", "duskline.log.1", "duskline.log.2"}) {
    ASSERT_TRUE(fs::exists(dir.path / name)) << name;
    EXPECT_LT(fs::file_size(dir.path / name), 512000u) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path / "duskline.log.3"));
  // The newest records are in the current file, the older ones in .1.
  EXPECT_NE(slurp(dir.path / "duskline.log").find("INFO:duskline.app:1599 "), std::string::npos);
  setup_log(std::nullopt);
}

TEST(Log, WithoutAUsableFolderOnlyWarningsGoToStandardError) {
  lumarch::testing::TempDir dir;
  std::ofstream(dir.path / "file") << "x";
  EXPECT_FALSE(setup_log(dir.path / "file" / "sub"));  // a file where the folder should be
  ::testing::internal::CaptureStderr();
  app_log()->info("quiet");
  app_log()->warn("loud");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "WARNING:duskline.app:loud\n");
}

#ifndef _WIN32
// The preferences folder may be one that another account can write: whatever
// it puts in place of the log, the start neither hangs nor writes through it.
TEST(Log, AnythingButTheUsersOwnFileInPlaceOfTheLogIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& log, const fs::path& victim)> plant;
  };
  const Case cases[] = {
      {"a named pipe",
       [](const fs::path& log, const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); }},
      {"a link to another file",
       [](const fs::path& log, const fs::path& victim) { fs::create_symlink(victim, log); }},
      {"a link to nothing",
       [](const fs::path& log, const fs::path& victim) {
         fs::create_symlink(victim.parent_path() / "new-file", log);
       }},
      {"a folder", [](const fs::path& log, const fs::path&) { fs::create_directory(log); }},
      {"another account's file",
       [](const fs::path& log, const fs::path&) {
         std::ofstream(log) << "theirs\n";
         ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "another account's file" && ::geteuid() != 0) continue;  // needs chown
    lumarch::testing::TempDir folder, elsewhere;
    const fs::path victim = elsewhere.path / ".bashrc";
    std::ofstream(victim) << "export PATH\n";
    c.plant(folder.path / "duskline.log", victim);
    EXPECT_FALSE(setup_log(folder.path));
    app_log()->warn("a warning");
    app_log()->flush();
    EXPECT_EQ(slurp(victim), "export PATH\n");
    EXPECT_FALSE(fs::exists(elsewhere.path / "new-file"));
  }
  setup_log(std::nullopt);
}
#endif
