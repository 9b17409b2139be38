// The built executables run as real processes: exit statuses, output, files.
#include <cairo.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "shell/render_mode.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using lumarch::testing::slurp;

namespace {

struct ProcessResult {
  int status = -1;
  std::string out, err;
};

ProcessResult run(const char* exe, const QStringList& args) {
  QProcess p;
  p.start(QString::fromUtf8(exe), args);
  EXPECT_TRUE(p.waitForFinished(120000)) << "timed out: " << args.join(' ').toStdString();
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
          p.readAllStandardError().toStdString()};
}

const char* const EDITIONS[] = {LUMARCH_WATCH_EXE, LUMARCH_SKYREACH_EXE};
const char* const WATCH = LUMARCH_WATCH_EXE;

}  // namespace

TEST(CommandLine, VersionAndHelp) {
  for (const char* exe : EDITIONS) {
    const ProcessResult v = run(exe, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Lumarch 0.9.3-preview\n");

    const ProcessResult h = run(exe, {"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("Lumarch — a Vuvazadizov Ozuza Zo Screensaver"), std::string::npos);
    EXPECT_NE(h.out.find("Start in the background; automatic mode must be enabled in"), std::string::npos);
    EXPECT_NE(h.out.find("Use an alternate preferences file"), std::string::npos);
    // Options appear in their order; the hidden ones not at all.
    const char* order[] = {"--version",   "--watch",   "--windowed", "--resident", "--settings",
                           "--render",    "--width",   "--height",   "--time",     "--seed",
                           "--uninstall", "--purge",   "--window-id", "--root",    "--xscreensaver"};
    std::size_t at = 0;
    for (const char* o : order) {
      const std::size_t found = h.out.find(o, at);
      ASSERT_NE(found, std::string::npos) << o;
      at = found;
    }
    for (const char* hidden : {"--update-health-file", "--update-health-token", "--smoke-seconds"})
      EXPECT_EQ(h.out.find(hidden), std::string::npos) << hidden;
    EXPECT_EQ(run(exe, {"-h"}).status, 0);
  }
}

TEST(CommandLine, BadOptionsAndValuesGiveUsageAndStatusTwo) {
  const QStringList bad[] = {
      {"--frobnicate"}, {"--width", "wide"}, {"--width", "12.5"},      {"--time", "soon"}, {"--seed", "0x10"},
      {"--height"},     {"stray"},           {"--smoke-seconds", "x"}, {"--purge"},
      {"--window-id", "0"}, {"--window-id", "0x1ffffffff"}, {"--window-id"},
  };
  for (const auto& args : bad) {
    const ProcessResult r = run(WATCH, args);
    EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Usage: Lumarch-Watch [options]\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Lumarch-Watch: error: "), std::string::npos) << r.err;
  }
}

TEST(RenderMode, WritesAnOpaquePngOfTheRequestedSize) {
  QTemporaryDir dir;
  const fs::path png = fs::path(dir.path().toStdString()) / "small.png";
  const ProcessResult r = run(WATCH, {"--render", QString::fromStdString(png.string()), "--width", "320",
                                      "--height", "240", "--time", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  cairo_surface_t* img = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(img), 320);
  EXPECT_EQ(cairo_image_surface_get_height(img), 240);
  EXPECT_EQ(cairo_image_surface_get_format(img), CAIRO_FORMAT_RGB24);  // no alpha channel
  cairo_surface_destroy(img);
}

TEST(RenderMode, SameSeedGivesTheSameFileAnotherSeedAnotherBattle) {
  QTemporaryDir dir;
  const fs::path a = fs::path(dir.path().toStdString()) / "a.png";
  const fs::path b = fs::path(dir.path().toStdString()) / "b.png";
  for (const auto& p : {a, b})
    ASSERT_EQ(
        run(WATCH, {"--render", QString::fromStdString(p.string()), "--seed", "99", "--time", "3"}).status,
        0);
  EXPECT_EQ(slurp(a), slurp(b));
  const fs::path c = fs::path(dir.path().toStdString()) / "c.png";
  ASSERT_EQ(
      run(WATCH, {"--render", QString::fromStdString(c.string()), "--seed", "100", "--time", "3"}).status, 0);
  EXPECT_NE(slurp(a), slurp(c));
}

TEST(RenderMode, RefusesBadRequestsWithStatusOneAndLeavesNoFile) {
  struct Case {
    QStringList args;
    std::string message;
  };
  const std::string size = "Choose 320–16384 × 240–16384 pixels, at most 40 million pixels\n";
  const std::string time = "Render time must be 0–3600 seconds\n";
  const Case cases[] = {
      {{"--width", "319"}, size},
      {{"--width", "8001", "--height", "5000"}, size},
      {{"--height", "16385"}, size},
      {{"--time", "3600.01"}, time},
      {{"--time", "nan"}, time},
      {{"--time", "inf"}, time},
      {{"--time", "-1"}, time},
      {{"--width", "16384", "--height", "240"}, "Display aspect ratio must be between 1:10 and 12:1\n"},
  };
  QTemporaryDir dir;
  const fs::path png = fs::path(dir.path().toStdString()) / "refused.png";
  for (const auto& c : cases) {
    const ProcessResult r =
        run(WATCH, QStringList{"--render", QString::fromStdString(png.string())} + c.args);
    EXPECT_EQ(r.status, 1) << c.args.join(' ').toStdString();
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(fs::exists(png));
  }

  const fs::path nowhere = fs::path(dir.path().toStdString()) / "missing-folder" / "x.png";
  const ProcessResult r = run(WATCH, {"--render", QString::fromStdString(nowhere.string()), "--time", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not write"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir.path().toStdString()));
}

TEST(RenderMode, ReplacesAnExistingFileWhole) {
  QTemporaryDir dir;
  const fs::path png = fs::path(dir.path().toStdString()) / "old.png";
  std::ofstream(png) << "not a picture";
  ASSERT_EQ(run(WATCH, {"--render", QString::fromStdString(png.string()), "--time", "0"}).status, 0);
  EXPECT_EQ(slurp(png).substr(1, 3), "PNG");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path().toStdString()), fs::directory_iterator()), 1);
}

TEST(RenderMode, DrawsAMomentWithTheMothershipActive) {
  // Seed 5 has its first mothership in the field at 1600 s (checked in the battle tests).
  QTemporaryDir dir;
  const fs::path png = fs::path(dir.path().toStdString()) / "boss.png";
  const ProcessResult r =
      run(WATCH, {"--render", QString::fromStdString(png.string()), "--seed", "5", "--time", "1600"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(png));
}

TEST(RenderMode, LimitsAndStepRounding) {
  using lumarch::check_render_request;
  EXPECT_NO_THROW(check_render_request(320, 240, 0));
  EXPECT_NO_THROW(check_render_request(8000, 5000, 3600));  // exactly 40 million pixels
  EXPECT_NO_THROW(check_render_request(16384, 240, 1));     // the aspect check comes later
  EXPECT_THROW(check_render_request(8001, 5000, 1), std::invalid_argument);
  EXPECT_THROW(check_render_request(320, 239, 1), std::invalid_argument);
  EXPECT_THROW(check_render_request(320, 240, std::numeric_limits<double>::infinity()),
               std::invalid_argument);

  EXPECT_EQ(lumarch::render_steps(14), 1680);
  EXPECT_EQ(lumarch::render_steps(3600), 432000);
  EXPECT_EQ(lumarch::render_steps(0.0625), 8);   // 7.5 steps round to even
  EXPECT_EQ(lumarch::render_steps(0.1875), 22);  // 22.5 steps round to even
}

namespace {

// Runs a program on the offscreen platform with its own temporary and configuration folders.
struct Offscreen {
  QTemporaryDir home;
  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    e.insert("TMPDIR", home.path() + "/tmp");
    e.insert("HOME", home.path());
    e.insert("XDG_CONFIG_HOME", home.path() + "/config");
    e.insert("XDG_RUNTIME_DIR", home.path());
    e.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    e.insert("SDL_AUDIODRIVER", "dummy");
    return e;
  }
  fs::path path(const char* name) const { return fs::path(home.path().toStdString()) / name; }
  Offscreen() { fs::create_directories(path("tmp")); }
  ProcessResult run(const char* exe, const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(env());
    p.start(QString::fromUtf8(exe), args);
    EXPECT_TRUE(p.waitForFinished(60000)) << "timed out: " << args.join(' ').toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
  }
};

const QString TOKEN_32 = "0123456789abcdef0123456789ABCDEF";

}  // namespace

TEST(HealthProbe, WritesTheExactAcknowledgementAndLeavesNothingBehind) {
  for (const char* exe : EDITIONS) {
    Offscreen box;
    const fs::path ack = box.path("ack.json");
    std::ofstream(ack) << "an older acknowledgement, to be replaced";
    const ProcessResult r = box.run(exe, {"--update-health-file", QString::fromStdString(ack.string()),
                                          "--update-health-token", TOKEN_32});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(ack),
              "{\"token\": \"0123456789abcdef0123456789ABCDEF\", \"version\": \"0.9.3-preview\"}");
    EXPECT_TRUE(fs::is_empty(box.path("tmp"))) << "the lumarch-health- folder is removed";
    EXPECT_FALSE(fs::exists(box.path("config"))) << "the user's preferences are neither read nor written";
  }
}

TEST(HealthProbe, ShortOrMissingTokensWriteNothing) {
  Offscreen box;
  const fs::path ack = box.path("ack.json");
  const QString file = QString::fromStdString(ack.string());
  EXPECT_EQ(box.run(WATCH, {"--update-health-file", file, "--update-health-token", TOKEN_32.left(31)}).status,
            2);
  EXPECT_EQ(box.run(WATCH, {"--update-health-file", file}).status, 2);
  EXPECT_FALSE(fs::exists(ack));
}

TEST(HealthProbe, TakesPrecedenceOverRenderAndRunsBesideARunningCopy) {
  Offscreen box;
  QProcess resident;
  resident.setProcessEnvironment(box.env());
  resident.start(LUMARCH_WATCH_EXE, {"--resident"});
  ASSERT_TRUE(resident.waitForStarted());
  const fs::path log = box.path("config") / "duskline" / "duskline.log";
  for (int i = 0; i < 200 && slurp(log).find("Background ready") == std::string::npos; ++i)
    QThread::msleep(50);
  ASSERT_NE(slurp(log).find("Background ready"), std::string::npos) << "the first copy holds the lock";

  const fs::path ack = box.path("ack.json"), png = box.path("frame.png");
  const ProcessResult r =
      box.run(WATCH, {"--render", QString::fromStdString(png.string()), "--update-health-file",
                      QString::fromStdString(ack.string()), "--update-health-token", TOKEN_32});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(ack));
  EXPECT_FALSE(fs::exists(png));
  resident.terminate();
  resident.waitForFinished(10000);
}

TEST(NormalMode, ResidentLogsItsStateAndANegativeSmokeTimeStillQuits) {
  Offscreen box;
  const ProcessResult r = box.run(WATCH, {"--resident", "--smoke-seconds", "-5"});
  EXPECT_EQ(r.status, 0) << r.err;
  const fs::path log = box.path("config") / "duskline" / "duskline.log";
  EXPECT_NE(slurp(log).find("INFO:duskline.app:Background ready; tray icon "), std::string::npos);

  // A smoke time of 0 sets no timer at all: the program keeps running.
  QProcess p;
  p.setProcessEnvironment(box.env());
  p.start(WATCH, {"--resident", "--smoke-seconds", "0"});
  EXPECT_FALSE(p.waitForFinished(1500));
  p.terminate();
  p.waitForFinished(5000);
}

namespace {

// A copy started in the background, once it holds the lock.
struct Resident {
  QProcess process;
  Resident(const Offscreen& box, const char* exe) {
    process.setProcessEnvironment(box.env());
    process.start(exe, {"--resident"});
    process.waitForStarted();
    const fs::path log = box.path("config") / "duskline" / "duskline.log";
    for (int i = 0; i < 200 && slurp(log).find("Background ready") == std::string::npos; ++i)
      QThread::msleep(50);
  }
  ~Resident() {
    process.terminate();
    process.waitForFinished(10000);
  }
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// Both editions share one preferences folder and its lock: with Stargaze in
// the background, a log-in start of either ends quietly, and a start of
// Skyreach says which edition runs instead of opening it without a word.
TEST(TwoEditions, OneRunsTheOtherSaysSoAndALogInStartEndsQuietly) {
  Offscreen box;
  const fs::path log = box.path("config") / "duskline" / "duskline.log";
  Resident stargaze(box, LUMARCH_WATCH_EXE);
  ASSERT_NE(slurp(log).find("Background ready"), std::string::npos);

  for (const char* exe : EDITIONS) {
    const ProcessResult r = box.run(exe, {"--resident"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(count_of(slurp(log), "Lumarch is already running; this background start ends"), 2u);
  EXPECT_EQ(slurp(log).find("Preferences opened"), std::string::npos) << "no window came forward";

  // The other edition: a box says which one runs (a stop signal answers it here).
  QProcess skyreach;
  skyreach.setProcessEnvironment(box.env());
  skyreach.start(LUMARCH_SKYREACH_EXE, {});
  for (int i = 0; i < 200 && slurp(log).find("does not start beside it") == std::string::npos; ++i)
    QThread::msleep(50);
  EXPECT_NE(slurp(log).find("Lumarch Stargaze is running; Lumarch Skyreach does not start beside it"),
            std::string::npos)
      << slurp(log);
  EXPECT_FALSE(skyreach.waitForFinished(500)) << "it waits for the user";
  skyreach.terminate();
  ASSERT_TRUE(skyreach.waitForFinished(10000));
  EXPECT_EQ(skyreach.exitCode(), 0);
  EXPECT_EQ(slurp(log).find("Preferences opened"), std::string::npos) << "the wrong edition was not opened";

  // The same edition brings its preferences forward, as before.
  EXPECT_EQ(box.run(LUMARCH_WATCH_EXE, {}).status, 0);
  for (int i = 0; i < 100 && slurp(log).find("Preferences opened") == std::string::npos; ++i) QThread::msleep(50);
  EXPECT_NE(slurp(log).find("Preferences opened"), std::string::npos);
  EXPECT_EQ(stargaze.process.state(), QProcess::Running);
}

// --uninstall never pulls entries or the lock from under a running copy; once
// it runs, it says where the update backups and downloads are, and --purge
// takes the downloads with the preferences.
TEST(Uninstall, RefusesWhileACopyRunsAndSaysWhatStays) {
  Offscreen box;
  const fs::path prefs = box.path("config") / "duskline";
  const fs::path installation = box.path("Lumarch"), program = installation / "Lumarch-Watch";
  fs::create_directories(installation);
  fs::copy_file(LUMARCH_WATCH_EXE, program);
  const fs::path backup = box.path("Lumarch.backup-20270101T000000");
  fs::create_directories(backup / "assets");
  std::ofstream(backup / "Lumarch-Watch") << std::string(1'500'000, 'x');
  {
    Resident running(box, program.c_str());
    ASSERT_NE(slurp(prefs / "duskline.log").find("Background ready"), std::string::npos);
    const ProcessResult refused = box.run(program.c_str(), {"--uninstall", "--purge"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Lumarch is running (" + program.string() + "): quit it first"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("Nothing was removed."), std::string::npos);
    EXPECT_TRUE(fs::exists(prefs / "instance.lock")) << "the live lock stays";
    EXPECT_TRUE(fs::exists(prefs / "duskline.log"));
  }

  fs::create_directories(prefs / "updates" / "job-1");
  std::ofstream(prefs / "updates" / "job-1" / "lumarch-watch-0.9.4-preview-linux-x86_64.zip")
      << std::string(2'000'000, 'z');
  const ProcessResult kept = box.run(program.c_str(), {"--uninstall"});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_NE(kept.out.find("An update's backup of an earlier version stays beside the installation: " +
                          backup.string() + " (1.5 MB)"),
            std::string::npos)
      << kept.out;
  EXPECT_NE(kept.out.find("Downloaded updates stay in " + (prefs / "updates").string() +
                          " (2.0 MB); --purge removes them with your preferences"),
            std::string::npos)
      << kept.out;

  const ProcessResult purged = box.run(program.c_str(), {"--uninstall", "--purge"});
  EXPECT_EQ(purged.status, 0) << purged.err;
  EXPECT_NE(purged.out.find("Removed " + (prefs / "updates").string()), std::string::npos) << purged.out;
  EXPECT_EQ(purged.out.find("Downloaded updates stay"), std::string::npos);
  EXPECT_NE(purged.out.find("Removed " + prefs.string() + "\n"), std::string::npos) << purged.out;
  EXPECT_FALSE(fs::exists(prefs));
  EXPECT_TRUE(fs::exists(backup)) << "backups are the user's to remove";
}

// However a start ends, a hard kill included, it leaves nothing in the
// temporary folder (the style sheet's images are the program's own resources).
TEST(NormalMode, AStartThatIsKilledLeavesNothingInTheTemporaryFolder) {
  Offscreen box;
  QProcess p;
  p.setProcessEnvironment(box.env());
  p.start(WATCH, {"--resident"});
  const fs::path log = box.path("config") / "duskline" / "duskline.log";
  for (int i = 0; i < 200 && slurp(log).find("Background ready") == std::string::npos; ++i)
    QThread::msleep(50);
  ASSERT_NE(slurp(log).find("Background ready"), std::string::npos);
  p.kill();
  p.waitForFinished();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(box.path("tmp"))) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

// On Linux a path argument is bytes and names exactly the file it names, also
// when those bytes are not UTF-8 (a folder named in Latin-1, say).
namespace {

// Runs `exe` with `args` as bytes, untouched by any text conversion; its exit status.
int run_bytes(const char* exe, const std::vector<std::string>& args, const QProcessEnvironment& env) {
  std::vector<std::string> words = {exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> pairs;
  for (const QString& pair : env.toStringList()) pairs.push_back(pair.toStdString());
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  for (std::string& e : pairs) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(CommandLine, PathsThatAreNotUtf8NameExactlyTheirFiles) {
  Offscreen box;
  const fs::path folder = box.path("out");
  fs::create_directory(folder);
  const std::string png = (folder / "battle\xff.png").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--render", png, "--time", "0", "--width", "320", "--height", "240"},
        std::vector<std::string>{"--render=" + png, "--time", "0", "--width", "320", "--height", "240"}}) {
    SCOPED_TRACE(args.front().substr(0, 9));
    ASSERT_EQ(run_bytes(WATCH, args, box.env()), 0);
    EXPECT_EQ(slurp(png).substr(1, 3), "PNG");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"battle\xff.png"});
    fs::remove(png);
  }

  // Preferences in a folder named in Latin-1 ("café"): that folder, no other.
  const fs::path cafe = box.path("caf\xe9");
  fs::create_directory(cafe);
  std::ofstream(cafe / "settings.json") << R"({"fps": 30})";
  const std::string settings = (cafe / "settings.json").string();
  EXPECT_EQ(run_bytes(WATCH, {"--resident", "--smoke-seconds", "0.5", "--settings", settings}, box.env()), 0);
  EXPECT_NE(slurp(cafe / "duskline.log").find("Background ready"), std::string::npos);
  std::size_t folders = 0;
  for (const auto& e : fs::directory_iterator(box.path("")))
    folders += e.path().filename().string().rfind("caf", 0) == 0;
  EXPECT_EQ(folders, 1u);
  EXPECT_FALSE(fs::exists(box.path("config") / "duskline")) << "the default folder was used";
}
