// The whole update path as a user meets it, on one platform: an installed test
// package of 0.9.3-preview on a private X server, signed releases served by the
// real HTTPS test service (or by Debian's nginx from a site that
// lumarch-release published) in this process's own network and mount namespace,
// the update panel's buttons pressed with real keys, the program quitting, the
// real helper swapping and probing, and the next start. The Linux run and the
// Windows run under Wine share this rig; each says in a Platform what differs.
#pragma once

#include <sys/prctl.h>
#include <sys/wait.h>

#include <QRect>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "support/nginx_site.hpp"
#include "support/update_service.hpp"
#include "support/x_display.hpp"
#include "update/build_settings.hpp"

namespace lumarch::testing::e2e {

using update::json;

inline constexpr int SCREEN_W = 1024, SCREEN_H = 900;
inline const char* const STATUS = "INFO:duskline.app:Update status: ";
inline const QString LAUNCHER = "^Lumarch$";

// What differs between the platforms' runs.
struct Platform {
  std::string id;               // as a check names it: "linux-x86_64"
  std::string program;          // the installed program's file name
  std::string helper;           // what the helper's process is known by
  std::string programs_folder;  // where the installation sits, in the machine's folder
  std::string install_name;     // the installation's folder
  fs::path settings_folder;     // the preferences folder, in the machine's folder
  std::string newline;          // how the programs end a line they print
  int settle_ms = 0;            // how long a new window waits before it takes keys
  // The command that starts `program` with `args`.
  std::function<std::vector<std::string>(const fs::path& program, const std::vector<std::string>& args)>
      command;
  // A path as the programs name it.
  std::function<std::string(const fs::path&)> path_text;
  // The environment of a start, given the machine's folder; set in this
  // process (an inherited value would come first in the child's), so that the
  // helper inherits it from the program too.
  std::function<std::vector<std::pair<std::string, std::string>>(const fs::path& machine)> environment;
  // A watch-edition package of `version` around the program built as `program_version`.
  std::function<Package(const fs::path& out, const std::string& version, const std::string& program_version)>
      make_package;
  // Once the namespaces, the service and the X server are up; and at the end.
  std::function<void()> set_up = [] {};
  std::function<void()> tear_down = [] {};
};

// Set by the test program before its tests run.
inline const Platform* platform = nullptr;
// True: releases are published with lumarch-release and served by nginx in
// place of the Python service, which then never starts.
inline bool published_site = false;
inline UpdateService* service = nullptr;
inline NginxSite* site = nullptr;

// The packages every test installs from or serves; made once.
struct Packages {
  TempDir dir{"lumarch-e2e-packages"};
  Package current, next, broken;
  Packages() {
    current = platform->make_package(dir.path / "current", "0.9.3-preview", "0.9.3-preview");
    next = platform->make_package(dir.path / "next", "0.9.4-preview", "0.9.4-preview");
    // A release that ships the wrong build: the envelope and BUILD-INFO say
    // 0.9.4-preview, but the program inside is 0.9.3-preview, so its health
    // probe acknowledges the wrong version.
    broken = platform->make_package(dir.path / "broken", "0.9.4-preview", "0.9.3-preview");
  }
};
inline Packages* packages = nullptr;

inline std::string text_of(const fs::path& p) {
  return fs::exists(p) ? slurp(p) : std::string();
}

// What `program --version` prints, run as the platform runs it.
inline std::string version_of(const fs::path& program) {
  TempDir d;
  Child c(platform->command(program, {"--version"}), {}, d.path / "out");
  c.wait();
  return slurp(d.path / "out");
}

// The fields of /proc/PID/stat this rig reads.
struct ProcessStat {
  std::string name;
  char state = '?';
  pid_t parent = 0;
};
inline ProcessStat stat_of(const fs::path& proc) {
  const std::string stat = text_of(proc / "stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || stat.size() < close + 2) return {};
  ProcessStat s;
  s.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  rest >> s.state >> s.parent;
  return s;
}

inline std::string command_line_of(const fs::path& proc) {
  std::string cmdline = text_of(proc / "cmdline");
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  return cmdline;
}

// Processes adopted by this one (a subreaper: the helper outlives the program
// that starts it, and Wine starts every Windows process detached) that are
// known by `marker`: their command line names it, or their short name (at
// most 15 characters, all that is left of an ended one) begins it.
inline std::vector<pid_t> adopted(const std::string& marker) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const ProcessStat s = stat_of(e.path());
    if (s.parent != ::getpid()) continue;
    const bool named =
        s.name.size() >= std::min<std::size_t>(marker.size(), 14) && marker.rfind(s.name, 0) == 0;
    if (named || command_line_of(e.path()).find(marker) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// The exit status of an adopted process, or -1 when it still runs at the limit.
inline int reap(pid_t pid, int limit_ms) {
  int status = 0;
  if (!x::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit_ms)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether a process whose command line names `marker` still runs.
inline bool running(const std::string& marker) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (stat_of(e.path()).state != 'Z' && command_line_of(e.path()).find(marker) != std::string::npos)
      return true;
  }
  return false;
}

// One user's machine: the installed 0.9.3-preview and a preferences folder.
class Machine {
 public:
  TempDir dir{"lumarch-e2e"};
  fs::path root = dir.path / platform->programs_folder, install = root / platform->install_name,
           settings_dir = dir.path / platform->settings_folder, settings = settings_dir / "settings.json";
  const std::string preferences = "{\n  \"fps\": 90,\n  \"intensity\": 40,\n  \"idle_seconds\": 600\n}\n";

  Machine() {
    fs::create_directories(root);
    fs::copy(packages->current.install, install, fs::copy_options::recursive);
    write_text(settings, preferences);
  }
  ~Machine() { end(); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  fs::path program() const { return install / platform->program; }

  void start() {
    log_seen_ = log().size();
    for (const auto& [name, value] : platform->environment(dir.path))
      ::setenv(name.c_str(), value.c_str(), 1);
    program_ = Child(platform->command(program(), {"--settings", platform->path_text(settings)}), {},
                     dir.path / "program.out");
  }
  // The program's exit status, or -1 when it was still running at the limit.
  int finish(int limit_ms) {
    int status = 0;
    const pid_t pid = program_.pid;
    if (!x::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit_ms)) return -1;
    program_.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void end() {
    if (program_.pid <= 0) return;
    program_.kill_now();
    // Under Wine its Windows side (the instance lock, the pipe) is gone once Wine has noticed.
    x::wait_until([&] { return !running(platform->path_text(program())); }, 10000);
  }
  void signal(int sig) { ::kill(program_.pid, sig); }

  std::string log() const { return text_of(settings_dir / "duskline.log"); }
  std::string output() const { return text_of(dir.path / "program.out"); }
  // Waits for a status line of the panel, written by the run started last.
  bool says(const std::string& line, int limit_ms = 60000) const {
    const std::string wanted = STATUS + line;
    return x::wait_until(
        [&] {
          const std::string l = log();
          const auto at = l.find(wanted, std::min(log_seen_, l.size()));
          return at != std::string::npos && l.find_first_of("\r\n", at) == at + wanted.size();
        },
        limit_ms);
  }
  // The status lines of the run started last.
  std::string statuses() const {
    const std::string l = log();
    std::istringstream lines(l.substr(std::min(log_seen_, l.size())));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind(STATUS, 0) == 0) out += line.substr(std::strlen(STATUS)) + "\n";
    }
    return out;
  }
  json result() const { return json::parse(slurp(settings_dir / "update-result.json")); }
  // Folders beside the installation whose names start with the installation's and `suffix`.
  std::vector<fs::path> beside(const std::string& suffix) const {
    std::vector<fs::path> out;
    const std::string prefix = platform->install_name + suffix;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }

 private:
  Child program_;
  std::size_t log_seen_ = 0;
};

// Where each release's archive is offered for download (a path on the update host).
inline std::map<fs::path, std::string> offered_downloads;

// The routes that answer every check with `release` and serve its archive;
// `archive` adds to the archive's route (a slow "drip", say). A published site
// serves archives as they are: it offers the release as publish lays it out.
inline void serve(const Package& release, const json& archive = json::object()) {
  if (site) {
    ASSERT_TRUE(archive.empty()) << "a published site has no special routes";
    site->serve({release.envelope});
    const std::string url = site->response("watch", platform->id)["download_url"];
    offered_downloads[release.zip] = url.substr(service->url("").size());
    return;
  }
  const std::string file = "/files/" + release.zip.filename().string();
  offered_downloads[release.zip] = file;
  json route = {{"status", 200}, {"body_file", release.zip.string()}};
  route.update(archive);
  service->set_routes({{"/api/updates",
                        {{"body", json{{"release", json::parse(slurp(release.envelope))},
                                       {"download_url", service->url(file)}}
                                      .dump()}}},
                       {file, route}});
}

// Gives the window titled `title` the keyboard once it is shown (Xvfb runs no
// window manager), after the platform's settling time: Wine drops keys that
// reach a window it has only just shown.
inline bool focused(const QString& title, int limit_ms = 60000) {
  if (!x::wait_until([&] { return x::visible_windows(title) >= 1; }, limit_ms)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(platform->settle_ms));
  x::focus(title);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return true;
}

inline void key(const QString& keys) {
  x::xdotool(QStringList{"key", "--delay", "150"} + keys.split(' '));
}

// Whether something is drawn in `area` of the image: an unpainted window or an
// empty screen is one colour.
inline bool painted(const QImage& image, QRect area) {
  area &= image.rect();
  std::set<QRgb> colours;
  for (int y = area.top(); y <= area.bottom(); y += 4)
    for (int x = area.left(); x <= area.right(); x += 4) colours.insert(image.pixel(x, y));
  return colours.size() > 8;
}

// Keeps the screen for a reader once the window titled `title` has painted itself.
inline bool keep_screen(const std::string& name, const QString& title = LAUNCHER, int limit_ms = 10000) {
  const QRect area = x::window_area(title);
  QImage image;
  const bool drawn = x::wait_until(
      [&] {
        image = x::screenshot(0);
        return !image.isNull() && !area.isEmpty() && painted(image, area);
      },
      limit_ms);
  x::keep(image, QString::fromStdString("e2e-" + name));
  return drawn;
}

// Check, download, install and Yes, each pressed with keys and confirmed by the
// panel's status line before the next. The panel's buttons end the launcher's
// focus chain, so Shift+Tab from the start of the chain lands on the last one
// shown; a button that disables itself while it works passes the focus on
// round to the start again.
inline void update_through_the_panel(Machine& m, const std::string& name) {
  m.start();
  ASSERT_TRUE(focused(LAUNCHER)) << "no launcher; " << m.log() << m.output();
  EXPECT_TRUE(keep_screen(name + "-1-launcher"));

  key("shift+Tab space");  // "Check for updates"
  ASSERT_TRUE(m.says("Checking for updates…")) << m.statuses();
  ASSERT_TRUE(m.says("Version 0.9.4-preview is ready. Download it whenever you like.")) << m.statuses();
  EXPECT_TRUE(keep_screen(name + "-2-offer"));

  x::focus(LAUNCHER);
  key("shift+Tab space");  // "Download update"
  ASSERT_TRUE(m.says("Downloading and checking the update…")) << m.statuses();
  ASSERT_TRUE(m.says("Update verified and ready. Install when you’re finished.", 120000)) << m.statuses();
  EXPECT_TRUE(keep_screen(name + "-3-verified"));

  x::focus(LAUNCHER);
  key("shift+Tab space");  // "Install and quit"
  ASSERT_TRUE(focused("^Install update$", 20000)) << "no install question; " << m.statuses();
  // Kept for a reader, not judged: without a window manager the question box
  // takes the keys but may stay unpainted in xwd's picture.
  keep_screen(name + "-4-question", "^Install update$", 1000);
  // No is the default answer: Return alone would decline.
  EXPECT_EQ(m.statuses().find("Preparing"), std::string::npos);
  key("y");
  ASSERT_TRUE(m.says("Preparing the update. Lumarch is still running.", 120000)) << m.statuses();
  ASSERT_EQ(m.finish(120000), 0) << "the program did not quit for the helper; " << m.log();
}

// The helper the program started, adopted once the program has gone; its exit status.
inline int helper_status() {
  std::vector<pid_t> helpers;
  x::wait_until([&] { return !(helpers = adopted(platform->helper)).empty(); }, 5000);
  if (helpers.size() != 1) return -2;
  // It waits for the program and gives the probe at most 45 s.
  return reap(helpers.front(), 180000);
}

// Since `before` requests: one check as 0.9.3-preview on this platform, one
// download of `release`, nothing else.
inline void expect_one_check_and_download(std::size_t before, const Package& release) {
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before]["path"], "/api/updates");
  EXPECT_EQ(requests[before]["query"], "edition=watch&platform=" + platform->id + "&current=0.9.3-preview");
  EXPECT_EQ(requests[before + 1]["path"], offered_downloads.at(release.zip));
}

// The new version is in place, whole; the previous one is kept beside it and
// no stage is left. The backup's folder (empty when there is not one).
inline fs::path expect_next_in_place(const Machine& m) {
  EXPECT_EQ(version_of(m.program()), "Lumarch 0.9.4-preview" + platform->newline);
  EXPECT_EQ(tree_of(m.install), tree_of(packages->next.install));
  const auto backups = m.beside(".backup-");
  EXPECT_EQ(backups.size(), 1u);
  if (!backups.empty()) {
    EXPECT_EQ(tree_of(backups.front()), tree_of(packages->current.install));
  }
  EXPECT_TRUE(m.beside(".update-").empty());
  EXPECT_EQ(slurp(m.settings), m.preferences);
  return backups.empty() ? fs::path() : backups.front();
}

// The installation is exactly `old_tree` again, the broken release back in its
// stage, and no backup beside it.
inline void expect_rolled_back(const Machine& m, const std::map<std::string, std::string>& old_tree) {
  EXPECT_EQ(version_of(m.program()), "Lumarch 0.9.3-preview" + platform->newline);
  EXPECT_EQ(tree_of(m.install), old_tree);
  EXPECT_TRUE(m.beside(".backup-").empty());
  const auto stages = m.beside(".update-");
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(tree_of(stages.front()), tree_of(packages->broken.install));
  EXPECT_EQ(slurp(m.settings), m.preferences);
}

// The user opens it again: the panel's first line is `line`, kept for a reader
// with the panel in view.
inline void next_start_says(Machine& m, const std::string& line, const std::string& screen) {
  m.start();
  ASSERT_TRUE(m.says(line)) << m.statuses();
  ASSERT_TRUE(focused(LAUNCHER));
  key("shift+Tab");  // the focus brings the panel into view
  EXPECT_TRUE(keep_screen(screen));
}

// Namespaces first, so the X server, the service, the program and its helper
// all share them; not run when the tests are only listed.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      enter_private_network();
      service = new UpdateService(update::UPDATE_HOST, !published_site);
      if (published_site) site = new NginxSite(*service);
      x::start_xvfb(SCREEN_W, SCREEN_H, 1, 96);
      if (x::display.isEmpty()) throw std::runtime_error("Xvfb did not start");
      if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot become a subreaper");
      platform->set_up();
      packages = new Packages;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "set-up failed: " << e.what();
    }
  }
  void TearDown() override {
    delete packages;
    delete site;
    delete service;
    platform->tear_down();
    x::stop_xvfb();
  }
};

// Every end-to-end test starts from a whole rig.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service, nullptr);
    ASSERT_FALSE(x::display.isEmpty());
    ASSERT_NE(packages, nullptr);
  }
};

}  // namespace lumarch::testing::e2e
