/*
 * Checks how preferences travel from JSON text to a Preferences record and back to disk, using
 * real files in temporary folders. Loading has two kinds of trouble: a bad value costs only its
 * own key and raises no error, while a file that cannot be read or parsed gives all defaults and
 * an error text. Saving applies the same value rules, writes a fixed text format and must leave
 * either the old file or the complete new one, even when the rename fails or the process is
 * killed. The last test covers where the configuration folder lies, and changes the process
 * environment to do so.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/settings.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using lumarch::testing::slurp;
using namespace lumarch;

namespace {

using lumarch::testing::TempDir;

// Writes the text to a fresh folder and loads it through Settings, so a case passes through file
// reading as well as parsing. Binary mode keeps the bytes exactly as given, which the malformed
// inputs rely on. The error is copied out because the Settings object ends with this call.
Preferences load_text(const std::string& text, std::optional<std::string>* error = nullptr) {
  TempDir dir;
  std::ofstream(dir.path / "settings.json", std::ios::binary) << text;
  Settings s(dir.path / "settings.json");
  if (error) *error = s.error();
  return s.preferences();
}

}  // namespace

// A number of the right type but out of range moves to the nearest limit: idle_seconds 5 becomes
// 30 and 99999 becomes 7200. A value of the wrong type, such as true or 300.0 for idle_seconds,
// gives the default 120 instead. An fps of 75 is not an allowed rate and becomes 60, and a display
// name that is too long is dropped, not cut.
TEST(Preferences, ValuesAreCheckedStrictlyAndClamped) {
  struct Case {
    std::string json;
    std::function<bool(const Preferences&)> holds;
  };
  const Case cases[] = {
      {R"({"fps": 75})", [](const Preferences& p) { return p.fps == 60; }},
      {R"({"fps": 120})", [](const Preferences& p) { return p.fps == 120; }},
      {R"({"idle_seconds": 5})", [](const Preferences& p) { return p.idle_seconds == 30; }},
      {R"({"idle_seconds": 99999})", [](const Preferences& p) { return p.idle_seconds == 7200; }},
      {R"({"idle_seconds": true})", [](const Preferences& p) { return p.idle_seconds == 120; }},
      {R"({"idle_seconds": 300.0})", [](const Preferences& p) { return p.idle_seconds == 120; }},
      {R"({"intensity": 0})", [](const Preferences& p) { return p.intensity.value == 0.15; }},
      {R"({"intensity": 1})",
       [](const Preferences& p) {
         // The flag records that the number was written as an integer, so 1 and 1.0 stay distinct
         // and a save can write back the same form.
         return p.intensity == Real{1, true};
       }},
      {R"({"intensity": true})", [](const Preferences& p) { return p.intensity.value == 0.85; }},
      {R"({"music_volume": 2.5})", [](const Preferences& p) { return p.music_volume.value == 1; }},
      {R"({"music_volume": NaN, "effects_volume": -Infinity})",
       [](const Preferences& p) { return p.music_volume.value == 0.65 && p.effects_volume.value == 0.8; }},
      {R"({"intensity": Infinity, "display": "NaN and Infinity stay text"})",
       [](const Preferences& p) {
         // NaN and Infinity are replaced only where they stand as values; the same words inside a
         // string must come through untouched.
         return p.intensity.value == 0.85 && p.display == "NaN and Infinity stay text";
       }},
      {R"({"muted": 1})", [](const Preferences& p) { return !p.muted; }},
      {R"({"muted": true, "idle_enabled": true, "show_tray_icon": false})",
       [](const Preferences& p) { return p.muted && p.idle_enabled && !p.show_tray_icon; }},
      {R"({"display": ")" + std::string(513, 'x') + R"("})",
       [](const Preferences& p) { return p.display == "primary"; }},
      {R"({"display": ")" + std::string(512, 'x') + R"("})",
       [](const Preferences& p) { return p.display.size() == 512; }},
      {R"({"display": 5})", [](const Preferences& p) { return p.display == "primary"; }},
      {R"({"pause_fade_seconds": 1000, "schema_version": 7})",
       [](const Preferences& p) { return p.pause_fade_seconds == 300 && p.schema_version == 1; }},
      {R"([1, 2])", [](const Preferences& p) { return p == Preferences{}; }},
      {R"(42)", [](const Preferences& p) { return p == Preferences{}; }},
  };
  for (const auto& c : cases) {
    std::optional<std::string> error;
    const Preferences p = load_text(c.json, &error);
    EXPECT_TRUE(c.holds(p)) << c.json.substr(0, 80);
    // Even an array or a bare number at the top level is valid JSON, so it gives defaults without
    // an error.
    EXPECT_FALSE(error) << c.json.substr(0, 80);
  }
  // 512 characters, not bytes: a multi-byte character counts once.
  std::string wide;
  // Each character here takes two bytes, so the name is 1024 bytes long but exactly at the limit
  // of 512 characters.
  for (int i = 0; i < 512; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(Preferences::from_dict({{"display", wide}}).display, wide);
}

TEST(Preferences, UnreadableFilesGiveDefaultsAndAnError) {
  // An empty file, broken syntax, bytes that are not UTF-8 outside a string, and a two-byte
  // sequence cut short inside one.
  for (const char* text : {"", "{broken", "\xff\xfe{}", "{\"display\": \"\xc3\x28\"}"}) {
    std::optional<std::string> error;
    EXPECT_EQ(load_text(text, &error), Preferences{}) << text;
    ASSERT_TRUE(error) << text;
    EXPECT_EQ(error->rfind("Could not read preferences; using defaults. ", 0), 0u);
  }
  TempDir dir;
  // A missing file is the normal first start, so it is no error; a folder under that name is one.
  const Settings missing(dir.path / "none.json");
  EXPECT_FALSE(missing.error());
  EXPECT_FALSE(fs::exists(dir.path / "none.json"));  // created only by a save
  fs::create_directory(dir.path / "folder.json");
  const Settings folder(dir.path / "folder.json");
  EXPECT_TRUE(folder.error());

  // A named pipe nobody writes to must not hang the start: defaults and the error at once.
  ASSERT_EQ(::mkfifo((dir.path / "pipe.json").c_str(), 0600), 0);
  const Settings pipe(dir.path / "pipe.json");
  ASSERT_TRUE(pipe.error());
  EXPECT_EQ(pipe.error()->rfind("Could not read preferences; using defaults. ", 0), 0u);
  EXPECT_EQ(pipe.preferences(), Preferences{});
  // Reading this device ends at once with no data, and it must still count as an error.
  const Settings device("/dev/null");
  EXPECT_TRUE(device.error());

  // Far too large: refused before it is read, like any unreadable file.
  {
    // The inner block closes the stream, so all bytes are on disk before Settings opens the file.
    std::ofstream big(dir.path / "big.json", std::ios::binary);
    // Spaces are legal JSON padding, so the size is the only reason to refuse this file.
    big << "{\"fps\": 60" << std::string(100 << 20, ' ') << "}";
  }
  const Settings big(dir.path / "big.json");
  EXPECT_EQ(big.error(), "Could not read preferences; using defaults. The file is larger than 1 MiB.");
  EXPECT_EQ(big.preferences(), Preferences{});
  // Just under the limit it is still read.
  {
    std::ofstream fits(dir.path / "fits.json", std::ios::binary);
    // Ten characters come before the padding and one brace after it, so 11 + (1048576 - 11) gives
    // exactly 1 MiB, the largest size accepted.
    fits << "{\"fps\": 60" << std::string((1 << 20) - 11, ' ') << "}";
  }
  EXPECT_EQ(fs::file_size(dir.path / "fits.json"), std::uintmax_t(1) << 20);
  EXPECT_FALSE(Settings(dir.path / "fits.json").error());

  // A binary file: a plain sentence, not the parser's quote of its bytes.
  std::optional<std::string> error;
  // The length 16 is passed because the data holds zero bytes; without it the string would end at
  // the first of them.
  load_text(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), &error);
  EXPECT_EQ(error, "Could not read preferences; using defaults. The file is not valid JSON (at byte 1).");
}

TEST(Preferences, StaleTemporaryFilesOfOurOwnPatternAreRemoved) {
  TempDir dir;
  // A name matches with the leading dot, at least six letters or digits after the hyphen, and the
  // .tmp ending. Each settings-like name in the second list breaks one of these: five characters,
  // another ending, no dot, or a hyphen inside.
  const std::vector<std::string> ours = {".settings-a1B2c3.tmp", ".settings-0123456789abcdef.tmp"};
  const std::vector<std::string> others = {".settings-a1B2c.tmp", ".settings-a1B2c3.json",
                                           "settings-a1B2c3.tmp", ".settings-a1-2c3.tmp",
                                           "settings.json",       "notes.tmp"};
  for (const auto& name : ours) std::ofstream(dir.path / name) << "{}";
  for (const auto& name : others) std::ofstream(dir.path / name) << "{}";
  // The name fits the pattern, so only the check for a regular file keeps this folder.
  fs::create_directory(dir.path / ".settings-fold3r.tmp");
  remove_stale_temporaries(dir.path);
  for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir.path / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir.path / name)) << name;
  EXPECT_TRUE(fs::exists(dir.path / ".settings-fold3r.tmp")) << "only files";
}

TEST(Preferences, NumbersBeyondTheMachinesRangeFailOnlyTheirOwnKey) {
  struct Case {
    std::string json;
    std::function<bool(const Preferences&)> holds;
  };
  const std::string huge(400, '9');
  // Reals too large for a double fall back to the default, while 1e-400 becomes 0 and is then
  // raised to 0.15. Huge integers go to the nearest limit by sign: 7200 for idle_seconds, 15 for a
  // negative pause_fade_seconds. Writing 0.5e1 equals 5 but is a real, so idle_seconds takes its
  // default 120, not the limit 30.
  const Case cases[] = {
      {R"({"intensity": 1e400, "fps": 90})",
       [](const Preferences& p) { return p.intensity.value == 0.85 && p.fps == 90; }},
      {R"({"music_volume": -1E+400, "muted": true})",
       [](const Preferences& p) { return p.music_volume.value == 0.65 && p.muted; }},
      {R"({"intensity": 1e-400})", [](const Preferences& p) { return p.intensity.value == 0.15; }},
      {R"({"idle_seconds": 100000000000000000000})",
       [](const Preferences& p) { return p.idle_seconds == 7200; }},
      {R"({"idle_seconds": )" + huge + "}", [](const Preferences& p) { return p.idle_seconds == 7200; }},
      {R"({"pause_fade_seconds": -)" + huge + R"(, "fps": 30})",
       [](const Preferences& p) { return p.pause_fade_seconds == 15 && p.fps == 30; }},
      {R"({"fps": 18446744073709551676})", [](const Preferences& p) { return p.fps == 60; }},
      {R"({"display": "1e400 stays text", "idle_seconds": 0.5e1})",
       [](const Preferences& p) { return p.display == "1e400 stays text" && p.idle_seconds == 120; }},
  };
  for (const auto& c : cases) {
    std::optional<std::string> error;
    const Preferences p = load_text(c.json, &error);
    EXPECT_TRUE(c.holds(p)) << c.json.substr(0, 80);
    EXPECT_FALSE(error) << c.json.substr(0, 80);
  }
}

TEST(Preferences, SavedFileIsExactlyTheFormat) {
  TempDir dir;
  // The folder "sub" does not exist yet; the save has to create it.
  Settings s(dir.path / "sub" / "settings.json");
  Preferences p;
  p.idle_enabled = true;
  p.idle_seconds = 300;
  // The last three characters take two, three and four bytes in UTF-8. The file must stay ASCII,
  // so the last one, beyond 16 bits, is written as a surrogate pair.
  p.display = "screen:DELL U2720Q|Dell Inc.|U2720Q|\xc3\x84\xe2\x98\x83\xf0\x9f\x9a\x80";
  p.fps = 90;
  p.intensity = {1, true};
  p.music_volume = {0.3};
  p.effects_volume = {1.0 / 3};
  s.save(p);
  // Compared byte for byte, so key order, two-space indentation and the final newline are part of
  // the format.
  const std::string golden =
      "{\n"
      "  \"schema_version\": 1,\n"
      "  \"idle_enabled\": true,\n"
      "  \"show_tray_icon\": true,\n"
      "  \"idle_seconds\": 300,\n"
      "  \"display\": \"screen:DELL U2720Q|Dell Inc.|U2720Q|\\u00c4\\u2603\\ud83d\\ude80\",\n"
      "  \"fps\": 90,\n"
      "  \"intensity\": 1,\n"
      "  \"music_volume\": 0.3,\n"
      "  \"effects_volume\": 0.3333333333333333,\n"
      "  \"muted\": false,\n"
      "  \"exit_on_mouse_move\": true,\n"
      "  \"exit_on_mouse_button\": true,\n"
      "  \"exit_on_key\": true,\n"
      "  \"pause_fade_seconds\": 45,\n"
      "  \"start_at_login\": true\n"
      "}\n";
  EXPECT_EQ(slurp(dir.path / "sub" / "settings.json"), golden);
  EXPECT_EQ(s.preferences(), p);

  // Reals always carry a fraction part; the file reads back to the same record.
  Preferences q;
  q.music_volume = {1.0};
  q.effects_volume = {0.0};
  s.save(q);
  const std::string text = slurp(s.path());
  EXPECT_NE(text.find("\"music_volume\": 1.0,"), std::string::npos);
  EXPECT_NE(text.find("\"effects_volume\": 0.0,"), std::string::npos);
  EXPECT_NE(text.find("\"intensity\": 0.85,"), std::string::npos);
  // A second Settings object reads from disk, so this compares the file and not the record kept in
  // memory.
  EXPECT_EQ(Settings(s.path()).preferences(), q);
  EXPECT_EQ(fs::status(s.path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Preferences, SaveValidatesAndAFailedSaveChangesNothing) {
  TempDir dir;
  std::ofstream(dir.path / "settings.json") << "{broken";
  Settings s(dir.path / "settings.json");
  ASSERT_TRUE(s.error());
  Preferences wild;
  wild.fps = 75;
  wild.idle_seconds = 1;
  // The save corrects the values before storing them, so the record in memory afterwards is the
  // corrected one.
  s.save(wild);
  EXPECT_FALSE(s.error());  // a good save clears the load error
  EXPECT_EQ(s.preferences().fps, 60);
  EXPECT_EQ(s.preferences().idle_seconds, 30);

  // The target is a folder now: the rename fails after the temporary file was written.
  Settings blocked(dir.path / "blocked.json");
  // Made after the Settings object, so loading saw no file and only the save meets the folder. The
  // file put inside must survive the failed save.
  fs::create_directory(dir.path / "blocked.json");
  std::ofstream(dir.path / "blocked.json" / "keep") << "x";
  Preferences p;
  p.muted = true;
  EXPECT_THROW(blocked.save(p), std::system_error);
  // The record in memory may change only once the file is in place.
  EXPECT_FALSE(blocked.preferences().muted);
  // The temporary file must be removed on the failure path too.
  for (const auto& entry : fs::directory_iterator(dir.path))
    EXPECT_EQ(entry.path().filename().string().rfind(".settings-", 0), std::string::npos) << entry.path();
  EXPECT_EQ(slurp(dir.path / "blocked.json" / "keep"), "x");
}

TEST(Preferences, AKilledWriterNeverLeavesAPartialFile) {
  TempDir dir;
  const fs::path file = dir.path / "settings.json";
  // The rounds share one file, so later writers replace an existing complete file as well as
  // creating the first.
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    // The child runs the helper program, which saves in a loop; if it cannot start, _exit leaves
    // without running this test process's cleanup.
    if (child == 0) {
      ::execl(LUMARCH_SHELL_HELPER, LUMARCH_SHELL_HELPER, "save-loop", file.c_str(), nullptr);
      ::_exit(127);
    }
    // Delays grow from 20 to 207 ms, so the kills land at different points of the save loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * round));
    ::kill(child, SIGKILL);
    // Waiting reaps the child and makes sure it has ended before the file is examined.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!fs::exists(file)) continue;  // killed before its first save finished
    std::optional<std::string> error;
    const Settings s(file);
    EXPECT_FALSE(s.error()) << "round " << round << ": " << slurp(file);
    const std::string text = slurp(file);
    // Parsing alone could accept altered text, so the file must also equal what a save of the
    // loaded record would write.
    EXPECT_TRUE(text == preferences_text(s.preferences())) << text;
  }
  // Without at least one finished save the loop would have skipped its checks in each round.
  EXPECT_TRUE(fs::exists(file));
}

TEST(Preferences, ConfigFolderFollowsXdgOnlyWhenAbsolute) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied now, because the setenv calls below may invalidate the pointer from getenv.
  const std::string saved = old_xdg ? old_xdg : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-here", 1);
  EXPECT_EQ(config_dir(), fs::path("/tmp/xdg-here/duskline"));
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(config_dir(), fs::path(std::getenv("HOME")) / ".config" / "duskline");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  // An empty variable counts as unset and leads to the folder under HOME.
  EXPECT_EQ(config_dir(), fs::path(std::getenv("HOME")) / ".config" / "duskline");
  // The environment belongs to the whole process, so it is put back for later tests, including the
  // case where the variable was not set.
  if (old_xdg)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}
