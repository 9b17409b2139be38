// Lumarch's desktop entries as the desktop sees them: in a temporary home, the
// menu entry and icon, the start at log-in both ways, removal, a read-only
// autostart folder, and both editions side by side; every entry checked by
// desktop-file-validate.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstdio>
#include <fstream>
#include <map>

#include "shell/desktop_integration.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using lumarch::testing::slurp;
namespace desktop = lumarch::desktop;
using lumarch::testing::TempDir;

namespace {

// Set once in main before any test runs, then only read; it picks between the two ways of making
// the autostart folder read-only.
bool private_mounts = false;  // whether this process may bind-mount (root, own mount table)

void write(const fs::path& p, const std::string& text) {
  // Parents are made first because an ofstream creates the file but never its folder. The stream
  // is a temporary, so it is flushed and closed by the end of the next statement, and the text is
  // on disk before the caller goes on.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// What desktop-file-validate says of an entry; empty when it is valid and quiet.
std::string validate(const fs::path& entry) {
  std::string out;
  // Standard error is folded into the pipe, so complaints written to either stream count. The
  // quotes keep a path with spaces in one piece for the shell.
  if (std::FILE* p = ::popen(("desktop-file-validate '" + entry.string() + "' 2>&1").c_str(), "r")) {
    char buffer[4096];
    // Reads to the end of the output before pclose, so the validator is never cut off while it
    // still has something to say.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int status = ::pclose(p);
    // A failure without a word would otherwise look like a valid entry, since callers compare the
    // result with the empty string.
    if (status != 0 && out.empty()) out = "desktop-file-validate failed";
  }
  return out;
}

// A user's home with an installed program of one edition (a stand-in file: the
// entries only name it).
struct Home {
  TempDir dir{"lumarch-desktop"};
  desktop::Places places{dir.path / "home/.local/share/applications",
                         dir.path / "home/.local/share/icons/hicolor/scalable/apps",
                         dir.path / "home/.config/autostart", {}, {}};

  desktop::Installation install(const std::string& folder, bool playable) {
    const fs::path root = dir.path / folder;
    const fs::path program = root / (playable ? "Lumarch-Skyreach" : "Lumarch-Watch");
    write(program, "#!/bin/sh\n");
    write(root / "assets" / "icon.svg", std::string("<svg xmlns='http://www.w3.org/2000/svg'>") +
                                            (playable ? "<!--skyreach-->" : "") + "</svg>\n");
    return {program, playable, playable ? "Skyreach — preview" : "Stargaze — preview", "0.9.3-preview"};
  }
  // Every file under the home, by path relative to it.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path / "home"))
      if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir.path / "home").string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Gives the first line that begins with the key and "=". The match is tried at position 0 only, so
// "Exec" does not pick up "TryExec=...". A key with an empty value gives "", which stays distinct
// from "<missing>".
std::string value(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<missing>";
}

}  // namespace

// Paths with every character the Exec rules treat specially come back whole.
TEST(DesktopEntry, ExecQuotingSurvivesEveryReservedCharacter) {
  for (const std::string path : {"/opt/lumarch/Lumarch-Watch", "/home/ana/Jeux vidéo/Lumarch-Watch",
                                 "/tmp/a \"quoted\" $HOME `x` back\\slash/Lumarch-Watch",
                                 "/tmp/100% (sure) & more; it's ~ #1/Lumarch-Watch"}) {
    const std::string exec = desktop::exec_value(path, {"--resident"});
    EXPECT_EQ(desktop::exec_program(exec), path) << exec;
    EXPECT_NE(exec.find(" --resident"), std::string::npos) << exec;
  }
  EXPECT_EQ(desktop::exec_value("/opt/lumarch/Lumarch-Watch", {}), "/opt/lumarch/Lumarch-Watch");
  EXPECT_EQ(desktop::exec_value("/a b/%c\\d", {}), "env \"/a b/%%c\\\\\\\\d\"");
}

// GLib (GNOME's menu, its autostart) loads an entry only when it finds the
// program as the entry spells it: with a "%" in the path it goes through env.
// `gio launch` loads the entry as GNOME does, and starts it.
TEST(DesktopEntry, GnomeLoadsAndStartsAnEntryWhosePathHasAPercentSign) {
  Home home;
  for (const char* folder : {"opt/100% Lumarch", "opt/plain"}) {
    SCOPED_TRACE(folder);
    const auto watch = home.install(folder, false);
    const fs::path ran = home.dir.path / "ran.txt";
    write(watch.program, "#!/bin/sh\necho \"$0 $*\" > '" + ran.string() + "'\n");
    fs::permissions(watch.program, fs::perms::owner_all);
    auto integration = desktop::xdg_integration(watch, home.places);
    ASSERT_EQ(integration->set_start_at_login(true), "");
    const fs::path login = home.places.autostart / "lumarch-watch.desktop";
    EXPECT_EQ(validate(login), "");
    EXPECT_TRUE(integration->starts_at_login());
    fs::remove(ran);
    EXPECT_EQ(std::system(("gio launch '" + login.string() + "'").c_str()), 0) << slurp(login);
    for (int i = 0; i < 100 && !fs::exists(ran); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(slurp(ran), watch.program.string() + " --resident\n");
  }
}

TEST(DesktopEntry, TheMenuEntryAndIconPointAtThisInstallation) {
  Home home;
  // The space and the umlaut make this path need quoting in Exec, while TryExec must hold it bare;
  // hence one is read through exec_program below and the other compared as it stands.
  const auto watch = home.install("Lumarch Nächte", false);
  auto integration = desktop::xdg_integration(watch, home.places);
  const std::string said = integration->ensure_menu_entry();
  const fs::path entry = home.places.applications / "lumarch-watch.desktop";
  EXPECT_EQ(said, "Menu entry written: " + entry.string());
  const std::string text = slurp(entry);
  EXPECT_EQ(validate(entry), "") << text;
  EXPECT_EQ(value(text, "Name"), "Lumarch Stargaze");
  EXPECT_EQ(desktop::exec_program(value(text, "Exec")), watch.program.string());
  EXPECT_EQ(value(text, "TryExec"), watch.program.string());
  EXPECT_EQ(value(text, "Icon"), "lumarch-watch");
  EXPECT_EQ(value(text, "StartupWMClass"), "Lumarch-Watch");
  EXPECT_EQ(slurp(home.places.icons / "lumarch-watch.svg"), slurp(watch.folder() / "assets" / "icon.svg"));
  EXPECT_FALSE(integration->starts_at_login()) << "the menu entry alone starts nothing at log-in";

  // Again: nothing to do.
  EXPECT_EQ(integration->ensure_menu_entry(), "Menu entry up to date: " + entry.string());

  // Another installation of the edition that still exists keeps its entry...
  const auto other = home.install("elsewhere", false);
  // The file name depends on the edition alone, so both installations compete for the same
  // lumarch-watch.desktop.
  EXPECT_NE(desktop::xdg_integration(other, home.places)
                ->ensure_menu_entry()
                .find("belongs to the installation at"),
            std::string::npos);
  EXPECT_EQ(desktop::exec_program(value(slurp(entry), "Exec")), watch.program.string());
  // ...until it is gone: then the entry is this one's.
  fs::remove_all(watch.folder());
  // The same call that was refused above now takes the entry over, because the program it names no
  // longer exists.
  desktop::xdg_integration(other, home.places)->ensure_menu_entry();
  EXPECT_EQ(desktop::exec_program(value(slurp(entry), "Exec")), other.program.string());
  EXPECT_EQ(validate(entry), "");
}

TEST(DesktopEntry, StartAtLoginBothWaysAndRemovalLeavesNothing) {
  Home home;
  const auto watch = home.install("opt/lumarch", false);
  auto integration = desktop::xdg_integration(watch, home.places);
  integration->ensure_menu_entry();
  // The autostart folder does not exist yet: it is made.
  integration->set_start_at_login(true);
  const fs::path login = home.places.autostart / "lumarch-watch.desktop";
  ASSERT_TRUE(fs::is_regular_file(login));
  EXPECT_EQ(validate(login), "") << slurp(login);
  const std::string exec = value(slurp(login), "Exec");
  // This path needs no quoting, so the whole Exec value can be compared as plain text, argument
  // included.
  EXPECT_EQ(exec, watch.program.string() + " --resident");
  EXPECT_TRUE(integration->starts_at_login());
  integration->set_start_at_login(true);  // twice is once
  integration->set_start_at_login(false);
  EXPECT_FALSE(fs::exists(login));
  EXPECT_FALSE(integration->starts_at_login());
  integration->set_start_at_login(false);  // nothing to remove is no failure

  // Switched on again so that the removal has all three files to find; the list below fixes the
  // order of its lines as well as their words.
  integration->set_start_at_login(true);
  const auto lines = integration->uninstall();
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Removed the menu entry: " + (home.places.applications / "lumarch-watch.desktop").string(),
                "Removed the icon: " + (home.places.icons / "lumarch-watch.svg").string(),
                "Removed the start at log-in: " + login.string()}));
  EXPECT_EQ(home.files(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(watch.program)) << "the installation stays";
  // Only what was really removed is reported, so a second removal has nothing to say and does not
  // fail.
  EXPECT_EQ(integration->uninstall(), std::vector<std::string>{});
}

TEST(DesktopEntry, AReadOnlyAutostartFolderIsAClearMessage) {
  Home home;
  const auto watch = home.install("opt/lumarch", false);
  auto integration = desktop::xdg_integration(watch, home.places);
  fs::create_directories(home.places.autostart);
  if (private_mounts) {
    // Root writes anywhere: a read-only mount is what stops it.
    ASSERT_EQ(
        ::mount(home.places.autostart.c_str(), home.places.autostart.c_str(), nullptr, MS_BIND, nullptr), 0);
    // A second call is needed because Linux ignores MS_RDONLY when a bind mount is first made.
    // Remounting with MS_BIND changes this mount point alone, not the file system beneath it.
    ASSERT_EQ(
        ::mount(nullptr, home.places.autostart.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
        0);
  } else {
    // Without the write bit no file can be made inside, yet the folder can still be listed, which
    // the is_empty check below relies on.
    fs::permissions(home.places.autostart, fs::perms::owner_read | fs::perms::owner_exec);
  }
  // Stays empty if nothing is thrown, and then the prefix check fails, so it also proves that the
  // call threw.
  std::string message;
  try {
    integration->set_start_at_login(true);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("Lumarch cannot start when you log in: ", 0), 0u) << message;
  EXPECT_NE(message.find(home.places.autostart.string()), std::string::npos) << message;
  EXPECT_FALSE(integration->starts_at_login());
  EXPECT_TRUE(fs::is_empty(home.places.autostart)) << "no temporary file is left behind";
  // Has to come before the folder is removed, since a mount point in use cannot be deleted.
  if (private_mounts) ::umount(home.places.autostart.c_str());

  // A file where the folder should be.
  fs::remove_all(home.places.autostart);
  write(home.places.autostart, "");
  // Otherwise the first failure's message would satisfy the check even if this second call threw
  // nothing.
  message.clear();
  try {
    integration->set_start_at_login(true);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("Lumarch cannot start when you log in: ", 0), 0u) << message;
}

TEST(DesktopEntry, BothEditionsSideBySide) {
  Home home;
  const auto watch = home.install("opt/lumarch-watch", false);
  const auto playable = home.install("opt/lumarch-skyreach", true);
  auto w = desktop::xdg_integration(watch, home.places);
  auto p = desktop::xdg_integration(playable, home.places);
  w->ensure_menu_entry();
  p->ensure_menu_entry();
  EXPECT_EQ(w->set_start_at_login(true), "");
  EXPECT_EQ(validate(home.places.autostart / "lumarch-watch.desktop"), "");
  // One edition starts at log-in: ticking the other's box moves the start over, and says so.
  EXPECT_EQ(p->set_start_at_login(true),
            "Lumarch Stargaze no longer starts when you log in: one edition starts at a time.");
  EXPECT_FALSE(w->starts_at_login());
  EXPECT_TRUE(p->starts_at_login());
  EXPECT_EQ(p->set_start_at_login(true), "") << "nothing more to say the second time";
  for (const char* id : {"lumarch-watch", "lumarch-skyreach"})
    EXPECT_EQ(validate(home.places.applications / (std::string(id) + ".desktop")), "") << id;
  EXPECT_EQ(validate(home.places.autostart / "lumarch-skyreach.desktop"), "");
  const std::string skyreach = slurp(home.places.applications / "lumarch-skyreach.desktop");
  EXPECT_EQ(value(skyreach, "Name"), "Lumarch Skyreach");
  EXPECT_EQ(value(skyreach, "StartupWMClass"), "Lumarch-Skyreach");
  EXPECT_EQ(slurp(home.places.icons / "lumarch-skyreach.svg"),
            slurp(playable.folder() / "assets" / "icon.svg"));

  // Removing one edition leaves the other whole.
  EXPECT_EQ(w->uninstall().size(), 2u);
  EXPECT_EQ(home.files(),
            (std::vector<std::string>{".config/autostart/lumarch-skyreach.desktop",
                                      ".local/share/applications/lumarch-skyreach.desktop",
                                      ".local/share/icons/hicolor/scalable/apps/lumarch-skyreach.svg"}));
  EXPECT_TRUE(p->starts_at_login());
}

// A moved installation's next start takes its start at log-in along, as it
// does its menu entry; another installation that still exists keeps its own.
TEST(DesktopEntry, TheStartAtLogInFollowsAMovedInstallation) {
  Home home;
  const auto before = home.install("opt/lumarch", false);
  ASSERT_EQ(desktop::xdg_integration(before, home.places)->set_start_at_login(true), "");
  fs::rename(home.dir.path / "opt/lumarch", home.dir.path / "opt/moved");
  const desktop::Installation moved{home.dir.path / "opt/moved/Lumarch-Watch", false, before.edition_name,
                                    before.version};
  auto integration = desktop::xdg_integration(moved, home.places);
  EXPECT_FALSE(integration->starts_at_login()) << "the box would show the truth before the start";
  const std::string said = integration->ensure_menu_entry();
  EXPECT_NE(said.find("the start at log-in now starts this installation"), std::string::npos) << said;
  EXPECT_TRUE(integration->starts_at_login());
  const fs::path login = home.places.autostart / "lumarch-watch.desktop";
  EXPECT_EQ(value(slurp(login), "Exec"), moved.program.string() + " --resident");
  EXPECT_EQ(validate(login), "");
  EXPECT_EQ(integration->ensure_menu_entry().find("start at log-in"), std::string::npos) << "once is enough";

  // A second installation of the edition, elsewhere, leaves the first one's start alone.
  const auto second = home.install("opt/second", false);
  EXPECT_EQ(desktop::xdg_integration(second, home.places)->ensure_menu_entry().find("start at log-in"),
            std::string::npos);
  EXPECT_EQ(value(slurp(login), "Exec"), moved.program.string() + " --resident");
}

// Where xscreensaver is installed, the installation is one of its display
// modes when asked, follows a move at the next start, and goes with --uninstall.
TEST(DesktopEntry, XScreenSaversDisplayModeComesFollowsAndGoes) {
  Home home;
  auto watch = home.install("opt/lumarch", false);
  EXPECT_EQ(desktop::xdg_integration(watch, home.places)->system_screen_saver(), desktop::SystemScreenSaver::None);
  home.places.xscreensaver = home.dir.path / "home/.xscreensaver";
  home.places.xscreensaver_defaults = home.dir.path / "XScreenSaver";
  write(home.places.xscreensaver_defaults, "*programs:\t\\\n\t\tmaze --root\t\\n\n");
  write(home.places.xscreensaver, "timeout:\t0:05:00\n");
  auto integration = desktop::xdg_integration(watch, home.places);
  EXPECT_EQ(integration->system_screen_saver(), desktop::SystemScreenSaver::XScreenSaver);
  EXPECT_FALSE(integration->is_system_screen_saver());
  integration->use_as_system_screen_saver();
  EXPECT_TRUE(integration->is_system_screen_saver());
  const std::string joined = slurp(home.places.xscreensaver);
  EXPECT_EQ(joined.rfind("timeout:\t0:05:00\n", 0), 0u);
  EXPECT_NE(joined.find("maze --root"), std::string::npos) << "the default modes stay";
  EXPECT_NE(joined.find("\"Lumarch Stargaze\"  " + watch.program.string() + " --root"), std::string::npos) << joined;

  // Moved: the next start's upkeep takes the mode along.
  fs::rename(home.dir.path / "opt/lumarch", home.dir.path / "opt/moved");
  const desktop::Installation moved{home.dir.path / "opt/moved/Lumarch-Watch", false, watch.edition_name, watch.version};
  auto after = desktop::xdg_integration(moved, home.places);
  EXPECT_FALSE(after->is_system_screen_saver());
  EXPECT_NE(after->ensure_menu_entry().find("xscreensaver's display mode now runs this installation"),
            std::string::npos);
  EXPECT_TRUE(after->is_system_screen_saver());

  // Another installation that exists leaves it alone, in its upkeep and its uninstall.
  const auto second = home.install("opt/second", false);
  auto other = desktop::xdg_integration(second, home.places);
  other->ensure_menu_entry();
  for (const std::string& line : other->uninstall()) EXPECT_EQ(line.find("display mode"), std::string::npos) << line;
  EXPECT_TRUE(after->is_system_screen_saver());

  const auto lines = after->uninstall();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Removed the display mode \"Lumarch Stargaze\" from " + home.places.xscreensaver.string()),
            lines.end());
  EXPECT_FALSE(after->is_system_screen_saver());
  EXPECT_NE(slurp(home.places.xscreensaver).find("maze --root"), std::string::npos);
}

TEST(DesktopEntry, PurgeRemovesOnlyWhatLumarchKeeps) {
  TempDir dir;
  const fs::path prefs = dir.path / "duskline";
  // Downloaded archives and job folders are in "updates".
  for (const char* name : {"settings.json", "duskline.log", "duskline.log.1", "update-result.json",
                           "updates/job-1/plan.json", "updates/lumarch-watch-0.9.4.zip", ".settings-ab12.tmp"})
    write(prefs / name, "x");
  auto lines = desktop::purge_preferences(prefs / "settings.json");
  EXPECT_EQ(lines.size(), 7u);  // six entries, then the folder
  EXPECT_EQ(lines.back(), "Removed " + prefs.string());
  EXPECT_FALSE(fs::exists(prefs));

  // The instance lock is the caller's to release: it stays, and so does the folder.
  write(prefs / "settings.json", "x");
  write(prefs / "instance.lock", "4242");
  lines = desktop::purge_preferences(prefs / "settings.json");
  EXPECT_EQ(lines, std::vector<std::string>{"Removed " + (prefs / "settings.json").string()});
  EXPECT_TRUE(fs::exists(prefs / "instance.lock"));
  fs::remove(prefs / "instance.lock");

  // A folder that holds something else too keeps it, and stays.
  write(prefs / "settings.json", "x");
  write(prefs / "my notes.txt", "mine");
  lines = desktop::purge_preferences(prefs / "settings.json");
  EXPECT_EQ(lines, std::vector<std::string>{"Removed " + (prefs / "settings.json").string()});
  EXPECT_EQ(slurp(prefs / "my notes.txt"), "mine");
}

// The tests need their own main because the mount table must be set up before the first one runs.
// The order of the conditions matters: unshare gives this process a copy of the table, and only
// then is the tree made private, so that later mounts do not spread back to the system. If any
// step fails, the flag stays false and the test falls back on permissions.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A mount table of its own, when allowed, for the read-only folder.
  private_mounts = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return RUN_ALL_TESTS();
}
