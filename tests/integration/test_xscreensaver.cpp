// Lumarch as a display mode of the real xscreensaver (Debian's 6.06), on a
// private Xvfb, run by an ordinary account as xscreensaver insists: joined
// to the user's modes, shown inside xscreensaver's own window at -activate,
// ended at -deactivate; and the hosted battle on its own: windows of another
// X client, two at once beside a running copy, resized, gone, or no window at all.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "support/accounts.hpp"
#include "support/update_rig.hpp"
#include "support/host_window.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
namespace x = lumarch::testing::x;

namespace {

const char* const ACCOUNT = "lumarch-xscreensaver";

std::string text_of(const fs::path& p) {
  return fs::exists(p) ? slurp(p) : std::string();
}

// The test account's home, with a copy of the program in it (the build tree
// may be closed to other accounts).
struct AccountHome {
  TempDir dir{"lumarch-xss"};
  std::pair<uid_t, gid_t> who = account(ACCOUNT);
  fs::path home = dir.path / "home";
  fs::path program = home / "Lumarch" / "Lumarch-Watch";
  AccountHome() {
    fs::create_directories(home / "Lumarch");
    fs::create_directories(home / "run");
    fs::create_directories(home / "tmp");
    fs::copy_file(LUMARCH_WATCH_EXE, program);
    give(dir.path, who, fs::perms(0755));
    for (const auto& entry : fs::recursive_directory_iterator(dir.path)) give(entry.path(), who, fs::perms(0700));
    give(program, who, fs::perms(0755));
  }
  fs::path log() const { return home / ".config" / "duskline" / "duskline.log"; }
  // Runs a command as the account, in its home, on the test's display.
  std::vector<std::string> as_account(std::vector<std::string> command) const {
    std::vector<std::string> all = {"runuser", "-u", ACCOUNT, "--", "env", "-i", "HOME=" + home.string(),
                                    "DISPLAY=" + x::display.toStdString(), "PATH=/usr/bin:/bin",
                                    "XDG_RUNTIME_DIR=" + (home / "run").string(), "TMPDIR=" + (home / "tmp").string()};
    all.insert(all.end(), command.begin(), command.end());
    return all;
  }
  int run_as_account(std::vector<std::string> command, std::string* output = nullptr) const {
    TempDir out;
    Child c(as_account(std::move(command)), {}, out.path / "out");
    const int status = c.wait();
    if (output) *output = slurp(out.path / "out");
    return status;
  }
};

// The account's processes of the program.
int running_copies(const fs::path& program) {
  TempDir d;
  Child c({"pgrep", "-c", "-u", ACCOUNT, "-f", program.string()}, {}, d.path / "out");
  c.wait();
  return std::atoi(slurp(d.path / "out").c_str());
}

// The size of the child window the battle drew in, as the X server says.
std::string child_size(const std::string& host) {
  const QString tree = x::x_tool("xwininfo", {"-children", "-id", QString::fromStdString(host)});
  std::smatch m;
  const std::string text = tree.toStdString();
  return std::regex_search(text, m, std::regex(R"(\n\s+0x[0-9a-f]+ [^\n]*?(\d+x\d+)\+)")) ? m[1].str() : "";
}

class XScreenSaverMode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run xscreensaver as an ordinary account";
    ASSERT_FALSE(x::display.isEmpty()) << "Xvfb did not start";
  }
};

}  // namespace

// Joined to the user's modes and chosen there, Lumarch shows a battle inside
// xscreensaver's window when it activates, and ends within a second when it
// deactivates, leaving no lock, socket or temporary file; --uninstall takes
// the mode out again.
TEST_F(XScreenSaverMode, XScreenSaverShowsTheBattleInItsWindowAndEndsIt) {
  AccountHome a;
  write_text(a.home / ".xscreensaver", "timeout:\t0:10:00\nlock:\t\tFalse\n");
  std::string said;
  ASSERT_EQ(a.run_as_account({a.program.string(), "--xscreensaver"}, &said), 0) << said;
  EXPECT_NE(said.find("Lumarch is one of xscreensaver's display modes"), std::string::npos) << said;
  std::string settings = text_of(a.home / ".xscreensaver");
  ASSERT_NE(settings.find("\"Lumarch Stargaze\"  " + a.program.string() + " --root"), std::string::npos) << settings;
  EXPECT_NE(settings.find("maze --root"), std::string::npos) << "xscreensaver's own modes stay";
  ASSERT_EQ(a.run_as_account({a.program.string(), "--xscreensaver"}), 0);
  EXPECT_EQ(text_of(a.home / ".xscreensaver"), settings) << "joined once";

  // The user chooses it in xscreensaver's settings: mode "one", ours selected.
  std::size_t index = 0;
  for (std::size_t at = settings.find("programs:"); (at = settings.find("\\n", at)) != std::string::npos; at += 2)
    ++index;
  settings = "mode:\t\tone\nselected:\t" + std::to_string(index - 1) + "\n" + settings;
  write_text(a.home / ".xscreensaver", settings);
  give(a.home / ".xscreensaver", a.who, fs::perms(0644));

  Child saver(a.as_account({"xscreensaver", "-no-splash"}), {}, a.dir.path / "xscreensaver.out");
  ASSERT_TRUE(x::wait_until([&] { return a.run_as_account({"xscreensaver-command", "-version"}) == 0; }, 20000));
  ASSERT_EQ(a.run_as_account({"xscreensaver-command", "-activate"}), 0);
  ASSERT_TRUE(x::wait_until([&] { return text_of(a.log()).find("First frame drawn in window") != std::string::npos; },
                            20000))
      << text_of(a.log()) << text_of(a.dir.path / "xscreensaver.out");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const QImage shown = x::screenshot(0);
  x::keep(shown, "xscreensaver-lumarch");
  EXPECT_GT(x::light(shown).lit, 0.01) << "ships inside xscreensaver's window, not black";
  EXPECT_NE(text_of(a.log()).find("Drawing a battle in window 0x"), std::string::npos);
  EXPECT_EQ(running_copies(a.program), 1);

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(a.run_as_account({"xscreensaver-command", "-deactivate"}), 0);
  EXPECT_TRUE(x::wait_until([&] { return running_copies(a.program) == 0; }, 1000)) << "ended within a second";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(a.home / ".config" / "duskline" / "instance.lock"));
  EXPECT_TRUE(fs::is_empty(a.home / "run")) << "no socket";
  EXPECT_TRUE(fs::is_empty(a.home / "tmp")) << "no temporary file";
  a.run_as_account({"xscreensaver-command", "-exit"});
  saver.wait();

  ASSERT_EQ(a.run_as_account({a.program.string(), "--uninstall"}, &said), 0) << said;
  EXPECT_NE(said.find("Removed the display mode \"Lumarch Stargaze\""), std::string::npos) << said;
  EXPECT_EQ(text_of(a.home / ".xscreensaver").find("Lumarch"), std::string::npos);
  EXPECT_NE(text_of(a.home / ".xscreensaver").find("maze --root"), std::string::npos);
}

// The hosted battle by itself: two at once in two windows of another client,
// beside a running copy of the program (no lock between them), each following
// its window's size, ended with it; no window, or no window id, a clear refusal.
TEST_F(XScreenSaverMode, HostedBattlesFollowTheirWindowsAndABadIdIsRefused) {
  AccountHome a;
  HostWindow first(40, 40, 480, 270), second(560, 40, 320, 180);
  Child resident(a.as_account({a.program.string(), "--resident"}));
  ASSERT_TRUE(x::wait_until([&] { return text_of(a.log()).find("Background ready") != std::string::npos; }, 20000));
  Child one(a.as_account({a.program.string(), "--window-id", first.hex_id()}));
  Child two(a.as_account({a.program.string(), "--window-id", second.hex_id()}));
  const auto drawn = [&](const std::string& line) {
    return x::wait_until([&] { return text_of(a.log()).find(line) != std::string::npos; }, 20000);
  };
  ASSERT_TRUE(drawn("Drawing a battle in window " + first.hex_id() + ", 480×270 pixels")) << text_of(a.log());
  ASSERT_TRUE(drawn("Drawing a battle in window " + second.hex_id() + ", 320×180 pixels")) << text_of(a.log());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_GT(x::light(x::screenshot(0).copy(40, 40, 480, 270)).lit, 0.01);
  EXPECT_GT(x::light(x::screenshot(0).copy(560, 40, 320, 180)).lit, 0.01);
  EXPECT_EQ(child_size(first.hex_id()), "480x270");

  for (const auto& [w, h] : {std::pair{640, 360}, std::pair{300, 400}}) {
    first.resize(w, h);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    EXPECT_TRUE(x::wait_until([&] { return child_size(first.hex_id()) == size; }, 2000)) << child_size(first.hex_id());
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const QImage resized = x::screenshot(0).copy(40, 40, w, h);
    x::keep(resized, QString::fromStdString("hosted-battle-" + size));
    EXPECT_GT(x::light(resized).lit, 0.01) << size;
  }

  // Its window gone, a battle ends by itself; the other and the resident copy run on.
  first.destroy();
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(running_copies(a.program), 2);
  // A stop signal to the program itself (not to runuser) ends it cleanly, as xscreensaver ends a mode.
  run({"pkill", "-TERM", "-u", ACCOUNT, "-f", "window-id " + second.hex_id()});
  EXPECT_EQ(two.wait(), 0);
  run({"pkill", "-TERM", "-u", ACCOUNT, "-f", "Lumarch-Watch --resident"});
  resident.wait();

  std::string said;
  EXPECT_EQ(a.run_as_account({a.program.string(), "--window-id", "0x7ffff0"}, &said), 1);
  EXPECT_NE(said.find("There is no window 8388592 to draw the battle in"), std::string::npos) << said;
  EXPECT_EQ(a.run_as_account({a.program.string(), "--window-id", "nowhere"}, &said), 2);
  EXPECT_NE(said.find("Invalid window id 'nowhere' for option '--window-id'"), std::string::npos) << said;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  x::start_xvfb(1024, 600);
  qputenv("DISPLAY", x::display.toUtf8());
  const int status = RUN_ALL_TESTS();
  x::stop_xvfb();
  return status;
}
