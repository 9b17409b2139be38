// Test packages made by scripts/package from packaged programs of two versions,
// and the real helper installing one over the other with the real program's
// health probe.
#include <gtest/gtest.h>

#include "support/test_packages.hpp"
#include "support/update_rig.hpp"
#include "update/update_client.hpp"

namespace fs = std::filesystem;
using namespace lumarch::update;
using namespace lumarch::testing;

namespace {}  // namespace

TEST(Package, FolderArchiveAndEnvelopeForOneEdition) {
  TempDir out;
  const Package p = make_package(out.path, "0.9.4-preview", LUMARCH_PROGRAM_NEXT);
  EXPECT_EQ(mode_of(p.install / "Lumarch-Watch"), 0755u);
  EXPECT_EQ(mode_of(p.install / "_updater" / "Lumarch-Update"), 0755u);
  EXPECT_TRUE(fs::is_regular_file(p.install / "assets" / "icon.svg"));
  // The program writes its own menu entry when it starts; the package holds no template to edit.
  for (const auto& [name, data] : tree_of(p.install)) {
    EXPECT_FALSE(name.ends_with(".desktop")) << name;
    EXPECT_EQ(data.find("@INSTALL@"), std::string::npos) << name;
  }
  const json info = json::parse(slurp(p.install / "BUILD-INFO.json"));
  EXPECT_EQ(info["product"], "Lumarch");
  EXPECT_EQ(info["version"], "0.9.4-preview");
  EXPECT_EQ(info["edition"], "watch");
  EXPECT_EQ(info["package"], "test");
  EXPECT_EQ(version_line(p.install / "Lumarch-Watch"), "Lumarch 0.9.4-preview\n");

  // Stripped, with the symbols beside the package and each program linked to its file.
  for (const char* program : {"Lumarch-Watch", "_updater/Lumarch-Update"}) {
    SCOPED_TRACE(program);
    TempDir d;
    Child readelf({"readelf", "--section-headers", (p.install / program).string()}, {}, d.path / "out");
    readelf.wait();
    const std::string sections = slurp(d.path / "out");
    EXPECT_EQ(sections.find(".symtab"), std::string::npos);
    EXPECT_NE(sections.find(".gnu_debuglink"), std::string::npos);
    const fs::path symbols = out.path / "Lumarch-Watch-0.9.4-preview-linux-x86_64-debug" /
                             (fs::path(program).filename().string() + ".debug");
    ASSERT_TRUE(fs::is_regular_file(symbols));
    EXPECT_GT(fs::file_size(symbols), 0u);
  }
  EXPECT_LT(fs::file_size(p.install / "Lumarch-Watch"), fs::file_size(LUMARCH_PROGRAM_NEXT));

  // The envelope verifies with this build's pinned (test) key, the archive matches
  // it, and it extracts into exactly the installation folder.
  const json manifest =
      verify_release(json::parse(slurp(p.envelope)), "watch", "linux-x86_64", "0.9.3-preview");
  EXPECT_EQ(manifest["artifact"], p.zip.filename().string());
  verify_archive(p.zip, manifest);
  EXPECT_EQ(extract_verified(p.zip, out.path / "stage", manifest), "Lumarch-Watch");
  EXPECT_EQ(tree_of(out.path / "stage"), tree_of(p.install));
  EXPECT_EQ(mode_of(out.path / "stage" / "_updater" / "Lumarch-Update"), 0755u);
}

TEST(Package, AReleaseIsNeverSignedWithTheTestKey) {
  TempDir out;
  EXPECT_EQ(run({LUMARCH_PACKAGE_SCRIPT, "--edition", "watch", "--version", "0.9.4-preview", "--key",
                 std::string(LUMARCH_FIXTURES) + "/release-test-key.pem", "--host", "updates.example",
                 "--out", out.path.string()}),
            1);
  EXPECT_TRUE(fs::is_empty(out.path));
}

TEST(Package, TheRealHelperInstallsTheNextVersionAfterItsHealthProbe) {
  TempDir out;
  const Package current = make_package(out.path / "current", "0.9.3-preview", LUMARCH_PROGRAM_CURRENT);
  const Package next = make_package(out.path / "next", "0.9.4-preview", LUMARCH_PROGRAM_NEXT);
  const fs::path root = out.path / "opt", install = root / "lumarch";
  fs::create_directories(root);
  fs::copy(current.install, install, fs::copy_options::recursive);
  EXPECT_EQ(version_line(install / "Lumarch-Watch"), "Lumarch 0.9.3-preview\n");

  const std::string ident = random_ident();
  const fs::path stage = root / ("lumarch.update-" + ident), backup = root / ("lumarch.backup-" + ident);
  const fs::path settings = out.path / "config", job = settings / "updates" / ("job-" + ident);
  fs::create_directories(job);
  const json envelope = json::parse(slurp(next.envelope));
  const json manifest = verify_release(envelope, "watch", "linux-x86_64", "0.9.3-preview");
  const std::string exe = extract_verified(next.zip, stage, manifest);
  json plan = {{"schema", 1},
               {"install_dir", install.string()},
               {"stage_dir", stage.string()},
               {"backup_dir", backup.string()},
               {"parent_pid", 999999},
               {"edition", "watch"},
               {"platform", "linux-x86_64"},
               {"current_version", "0.9.3-preview"},
               {"version", "0.9.4-preview"},
               {"executable", exe},
               {"archive", next.zip.string()},
               {"release", envelope},
               {"settings_dir", settings.string()},
               {"launch_args", json::array()},
               {"health_file", (job / "health.json").string()},
               {"health_token", random_ident()},
               {"result_file", (settings / "update-result.json").string()}};
  write_text(job / "plan.json", one_line_json(plan), fs::perms(0600));
  fs::copy(install / "_updater", job / "helper", fs::copy_options::recursive);

  EXPECT_EQ(run({(job / "helper" / "Lumarch-Update").string(), "--plan", (job / "plan.json").string()}), 0);
  EXPECT_EQ(version_line(install / "Lumarch-Watch"), "Lumarch 0.9.4-preview\n");
  EXPECT_EQ(version_line(backup / "Lumarch-Watch"), "Lumarch 0.9.3-preview\n");
  const json ack = json::parse(slurp(job / "health.json"));
  EXPECT_EQ(ack["token"], plan["health_token"]);
  EXPECT_EQ(ack["version"], "0.9.4-preview");
  EXPECT_EQ(last_update_outcome(settings, "0.9.4-preview"),
            std::optional<std::string>("Updated to 0.9.4-preview. Your preferences are unchanged."));
}


// A package as a new user meets it: the first start puts the program in the
// menu with its icon, and --uninstall takes it out again (--purge the
// preferences too), saying what it removed; the installation folder stays.
TEST(Package, TheProgramPutsItselfInTheMenuAndTakesItselfOut) {
  TempDir out;
  const Package p = make_package(out.path / "packages", "0.9.3-preview", LUMARCH_PROGRAM_CURRENT);
  const auto installed = tree_of(p.install);
  const fs::path home = out.path / "home", prefs = home / ".config" / "duskline";
  const fs::path entry = home / ".local/share/applications/lumarch-watch.desktop",
                 icon = home / ".local/share/icons/hicolor/scalable/apps/lumarch-watch.svg",
                 login = home / ".config/autostart/lumarch-watch.desktop";
  const auto program = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/usr/bin/env",
                                    "HOME=" + home.string(),
                                    "XDG_DATA_HOME=",
                                    "XDG_CONFIG_HOME=",
                                    "QT_QPA_PLATFORM=offscreen",
                                    "SDL_AUDIODRIVER=dummy",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                                    (p.install / "Lumarch-Watch").string()};
    all.insert(all.end(), args.begin(), args.end());
    Child c(all, {}, out.path / "output");
    const int status = c.wait();
    return std::make_pair(status, slurp(out.path / "output"));
  };

  ASSERT_EQ(program({"--smoke-seconds", "1"}).first, 0);
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(validated(entry), "") << slurp(entry);
  EXPECT_EQ(exec_of(entry), (p.install / "Lumarch-Watch").string());
  EXPECT_EQ(slurp(icon), slurp(p.install / "assets" / "icon.svg"));
  EXPECT_NE(slurp(prefs / "duskline.log").find("Menu entry written: " + entry.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(login)) << "starting at log-in waits for the user's save";

  // As the launcher's save leaves it.
  fs::create_directories(login.parent_path());
  write_text(login, "[Desktop Entry]\nType=Application\nName=Lumarch Stargaze\nExec=" +
                        (p.install / "Lumarch-Watch").string() + " --resident\n");
  const auto [status, said] = program({"--uninstall"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(said, "Removed the menu entry: " + entry.string() + "\nRemoved the icon: " + icon.string() +
                      "\nRemoved the start at log-in: " + login.string() +
                      "\nThe installation folder stays: " + p.install.string() + "\n");
  EXPECT_FALSE(fs::exists(entry) || fs::exists(icon) || fs::exists(login));
  EXPECT_TRUE(fs::exists(prefs / "duskline.log")) << "the preferences stay without --purge";

  const auto [purge_status, purged] = program({"--uninstall", "--purge"});
  EXPECT_EQ(purge_status, 0);
  EXPECT_NE(purged.find("Removed " + prefs.string() + "\n"), std::string::npos) << purged;
  EXPECT_FALSE(fs::exists(prefs));
  EXPECT_EQ(tree_of(p.install), installed) << "the installation folder is never touched";
  EXPECT_EQ(program({"--purge"}).first, 2) << "--purge alone is a mistake";
}
