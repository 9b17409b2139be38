// The whole update path as a user meets it: an installed test package of
// 0.9.3-preview on a private X server, a signed 0.9.4-preview served by a real
// HTTPS service in this process's own network namespace, the update panel's
// buttons pressed with real keys, the program quitting, the real helper
// swapping and probing, and the next start of the installed program.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QImage>
#include <QRect>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "support/test_packages.hpp"
#include "support/update_service.hpp"
#include "update/build_settings.hpp"

namespace fs = std::filesystem;
using namespace lumarch::testing;
using lumarch::update::json;

namespace {

UpdateService* service = nullptr;
pid_t xvfb_pid = -1;
std::string display;  // ":N"

constexpr int SCREEN_W = 1024, SCREEN_H = 900;
const char* const STATUS = "INFO:duskline.app:Update status: ";
const std::string LAUNCHER = "^Lumarch$";

void start_xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  xvfb_pid = ::fork();
  if (xvfb_pid == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // 96 dpi: the programs draw at a scale of exactly one.
    const std::string size = std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24";
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-dpi", "96",
             "-screen", "0", size.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  display = ":" + number;
}

bool wait_until(const std::function<bool()>& done, int limit_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// An X tool's standard output. popen waits for exactly its own child, so the
// helper this process adopts is never reaped here by accident.
std::string x_tool(const std::string& command) {
  std::FILE* p = ::popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> windows_named(const std::string& title) {
  std::istringstream lines(x_tool("xdotool search --onlyvisible --name '" + title + "'"));
  std::vector<std::string> ids;
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// Xvfb runs no window manager: the test hands the window the keyboard as one would.
bool focus(const std::string& title) {
  if (!wait_until([&] { return !windows_named(title).empty(); }, 20000)) return false;
  x_tool("xdotool windowfocus --sync " + windows_named(title).front());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

void key(const std::string& keys) {
  x_tool("xdotool key --delay 120 " + keys);
}

// The whole screen as xwd gives it (ZPixmap, true colour). Depth 24 comes as
// 24 or 32 bits per pixel, depending on the server's pixmap formats; rows may
// be padded beyond the pixels.
QImage screenshot() {
  const std::string data = x_tool("xwd -root -silent");
  if (data.size() < 100) return {};
  const auto field = [&](int i) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data()) + 4 * i;
    return static_cast<quint32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  };
  const quint32 header = field(0), width = field(4), height = field(5), byte_order = field(7),
                bits = field(11), stride = field(12), colours = field(19);
  const std::size_t start = header + 12 * colours;
  const quint32 step = bits / 8;
  if ((step != 3 && step != 4) || stride < width * step || data.size() < start + std::size_t(stride) * height)
    return {};
  QImage image(int(width), int(height), QImage::Format_RGB32);
  for (quint32 y = 0; y < height; ++y)
    for (quint32 x = 0; x < width; ++x) {
      const auto* px = reinterpret_cast<const unsigned char*>(data.data()) + start + y * stride + step * x;
      // Only the low 24 bits carry colour; the byte order says where they are.
      const quint32 v =
          step == 4 ? (byte_order ? (px[1] << 16 | px[2] << 8 | px[3]) : (px[2] << 16 | px[1] << 8 | px[0]))
                    : (byte_order ? (px[0] << 16 | px[1] << 8 | px[2]) : (px[2] << 16 | px[1] << 8 | px[0]));
      image.setPixel(int(x), int(y), v | 0xff000000u);
    }
  return image;
}

// Whether something is drawn in `area` of the image: an unpainted window or an
// empty Xvfb screen is one colour.
bool painted(const QImage& image, QRect area) {
  area &= image.rect();
  std::set<QRgb> colours;
  for (int y = area.top(); y <= area.bottom(); y += 4)
    for (int x = area.left(); x <= area.right(); x += 4) colours.insert(image.pixel(x, y));
  return colours.size() > 8;
}

// Keeps the screen for a reader once the window titled `title` has painted itself.
bool keep_screen(const std::string& name, const std::string& title, int limit_ms = 10000) {
  const auto ids = windows_named(title);
  if (ids.empty()) return false;
  std::map<std::string, int> g;
  std::istringstream lines(x_tool("xdotool getwindowgeometry --shell " + ids.front()));
  for (std::string line; std::getline(lines, line);)
    if (const auto eq = line.find('='); eq != std::string::npos)
      g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  const QRect area(g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]);
  QImage image;
  const bool drawn = wait_until(
      [&] {
        image = screenshot();
        return !image.isNull() && painted(image, area);
      },
      limit_ms);
  fs::create_directories(LUMARCH_SCREENSHOT_DIR);
  image.save(QString::fromStdString(std::string(LUMARCH_SCREENSHOT_DIR) + "/" + name + ".png"));
  return drawn;
}

// Processes this one adopted (it is a subreaper) whose name is `comm`.
std::vector<pid_t> adopted(const std::string& comm) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string stat = slurp(e.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == comm)
      out.push_back(std::stoi(e.path().filename().string()));
  }
  return out;
}

// The exit status of an adopted process, or -1 when it is still running at the limit.
int reap(pid_t pid, int limit_ms) {
  int status = 0;
  const bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit_ms);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The packages every test installs from or serves; made once.
struct Packages {
  TempDir dir{"lumarch-e2e-packages"};
  Package current, next, broken;
  Packages() {
    current = make_package(dir.path / "current", "0.9.3-preview", LUMARCH_PROGRAM_CURRENT);
    next = make_package(dir.path / "next", "0.9.4-preview", LUMARCH_PROGRAM_NEXT);
    // A release that ships the wrong build: the envelope and BUILD-INFO say
    // 0.9.4-preview, but the program inside is 0.9.3-preview, so its health
    // probe acknowledges the wrong version.
    broken = make_package(dir.path / "broken", "0.9.4-preview", LUMARCH_PROGRAM_CURRENT);
  }
};
Packages* packages = nullptr;

// One user's machine: the installed 0.9.3-preview and a preferences folder.
class Machine {
 public:
  TempDir dir{"lumarch-e2e"};
  fs::path root = dir.path / "opt", install = root / "lumarch", home = dir.path / "home",
           settings_dir = home / "duskline", settings = settings_dir / "settings.json";
  const std::string preferences = "{\n  \"fps\": 90,\n  \"intensity\": 40,\n  \"idle_seconds\": 600\n}\n";

  Machine() {
    fs::create_directories(root);
    fs::copy(packages->current.install, install, fs::copy_options::recursive);
    write_text(settings, preferences);
  }

  void start() {
    log_seen_ = log().size();
    // Set here rather than appended to the child's environment, where an
    // inherited HOME would come first. The helper inherits them from the program.
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"DISPLAY", display},
             {"QT_QPA_PLATFORM", "xcb"},
             {"SDL_AUDIODRIVER", "dummy"},
             {"HOME", home.string()},
             {"XDG_CONFIG_HOME", home.string()},
             {"XDG_DATA_HOME", (home / ".local/share").string()},
             {"XDG_RUNTIME_DIR", home.string()},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}})
      ::setenv(name, value.c_str(), 1);
    program_ = Child({(install / "Lumarch-Watch").string(), "--settings", settings.string()}, {},
                     dir.path / "program.out");
  }
  // The program's exit status, or -1 when it was still running at the limit.
  int finish(int limit_ms) {
    int status = 0;
    const pid_t pid = program_.pid;
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit_ms)) return -1;
    program_.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void end() { program_.kill_now(); }
  void signal(int sig) { ::kill(program_.pid, sig); }

  std::string log() const { return slurp(settings_dir / "duskline.log"); }
  // Waits for a status line of the panel, written by the run started last.
  bool says(const std::string& line, int limit_ms = 30000) const {
    const std::string wanted = STATUS + line + "\n";
    return wait_until([&] { return log().find(wanted, log_seen_) != std::string::npos; }, limit_ms);
  }
  std::string statuses() const {
    std::istringstream lines(log().substr(std::min(log_seen_, log().size())));
    std::string out;
    for (std::string l; std::getline(lines, l);)
      if (l.rfind(STATUS, 0) == 0) out += l.substr(std::strlen(STATUS)) + "\n";
    return out;
  }
  json result() const { return json::parse(slurp(settings_dir / "update-result.json")); }
  // Folders beside the installation whose names start with `prefix`.
  std::vector<fs::path> beside(const std::string& prefix) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }

 private:
  Child program_;
  std::size_t log_seen_ = 0;
};

// Serves `release` as the answer to every check, with its archive for download.
void serve(const Package& release) {
  const std::string file = "/files/" + release.zip.filename().string();
  service->set_routes({{"/api/updates",
                        {{"body", json{{"release", json::parse(slurp(release.envelope))},
                                       {"download_url", service->url(file)}}
                                      .dump()}}},
                       {file, {{"status", 200}, {"body_file", release.zip.string()}}}});
}

// Check, download, install and Yes, each pressed with keys and confirmed by the
// panel's status line before the next. The panel's buttons end the launcher's
// focus chain, so Shift+Tab from the start of the chain lands on the last one
// shown; a button that disables itself while it works passes the focus on
// round to the start again.
void update_through_the_panel(Machine& m, const std::string& name) {
  m.start();
  ASSERT_TRUE(focus(LAUNCHER)) << "no launcher";
  EXPECT_TRUE(keep_screen(name + "-1-launcher", LAUNCHER));

  key("shift+Tab space");  // "Check for updates"
  ASSERT_TRUE(m.says("Checking for updates…")) << m.statuses();
  ASSERT_TRUE(m.says("Version 0.9.4-preview is ready. Download it whenever you like.")) << m.statuses();
  EXPECT_TRUE(keep_screen(name + "-2-offer", LAUNCHER));

  key("shift+Tab space");  // "Download update"
  ASSERT_TRUE(m.says("Downloading and checking the update…")) << m.statuses();
  ASSERT_TRUE(m.says("Update verified and ready. Install when you’re finished.")) << m.statuses();
  EXPECT_TRUE(keep_screen(name + "-3-verified", LAUNCHER));

  key("shift+Tab space");  // "Install and quit"
  ASSERT_TRUE(focus("^Install update$")) << "no install question; " << m.statuses();
  // Kept for a reader, not judged: on this server without a window manager the
  // question box takes the keys but stays unpainted in xwd's picture.
  keep_screen(name + "-4-question", "^Install update$", 1000);
  // No is the default answer: Return alone would decline.
  EXPECT_EQ(m.statuses().find("Preparing"), std::string::npos);
  key("y");
  ASSERT_TRUE(m.says("Preparing the update. Lumarch is still running.")) << m.statuses();
  ASSERT_EQ(m.finish(60000), 0) << "the program did not quit for the helper; " << m.statuses();
}

// The helper, adopted by this process once the program has gone; its exit status.
int helper_status() {
  const auto helpers = adopted("Lumarch-Update");
  if (helpers.size() != 1) return -2;
  // It waits for the program (0.2 s steps) and gives the probe at most 45 s.
  return reap(helpers.front(), 120000);
}

// Namespaces first, so the X server, the service, the program and its helper all
// share them; not run when the tests are only listed.
class EndToEndEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      enter_private_network();
      service = new UpdateService(lumarch::update::UPDATE_HOST);
      start_xvfb();
      // The helper outlives the program that starts it; adopting it lets the tests read its exit status.
      if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("cannot become a subreaper");
      packages = new Packages;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "set-up failed: " << e.what();
    }
  }
  void TearDown() override {
    delete packages;
    delete service;
    if (xvfb_pid > 0) {
      ::kill(xvfb_pid, SIGTERM);
      ::waitpid(xvfb_pid, nullptr, 0);
    }
  }
};

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(service, nullptr);
    ASSERT_FALSE(display.empty());
    ASSERT_NE(packages, nullptr);
  }
};

}  // namespace

TEST_F(UpdateEndToEnd, ThePanelInstallsTheNextVersionAndTheNextStartSaysSo) {
  Machine m;
  ASSERT_EQ(version_line(m.install / "Lumarch-Watch"), "Lumarch 0.9.3-preview\n");
  serve(packages->next);
  const auto before = service->requests().size();

  update_through_the_panel(m, "e2e-update");
  ASSERT_EQ(helper_status(), 0);

  // One check as 0.9.3-preview, one download, nothing else.
  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before]["path"], "/api/updates");
  EXPECT_EQ(requests[before]["query"], "edition=watch&platform=linux-x86_64&current=0.9.3-preview");
  EXPECT_EQ(requests[before + 1]["path"], "/files/" + packages->next.zip.filename().string());

  // The new version is in place, whole; the previous one is kept beside it.
  EXPECT_EQ(version_line(m.install / "Lumarch-Watch"), "Lumarch 0.9.4-preview\n");
  EXPECT_EQ(tree_of(m.install), tree_of(packages->next.install));
  const auto backups = m.beside("lumarch.backup-");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(tree_of(backups.front()), tree_of(packages->current.install));
  EXPECT_TRUE(m.beside("lumarch.update-").empty());
  const json result = m.result();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["version"], "0.9.4-preview");
  EXPECT_EQ(result["backup_dir"], backups.front().string());
  EXPECT_EQ(slurp(m.settings), m.preferences);

  // The user opens it again.
  m.start();
  ASSERT_TRUE(m.says("Updated to 0.9.4-preview. Your preferences are unchanged.")) << m.statuses();
  ASSERT_TRUE(focus(LAUNCHER));
  key("shift+Tab");  // the focus brings the panel into view
  EXPECT_TRUE(keep_screen("e2e-update-5-updated", LAUNCHER));
  m.end();
  EXPECT_EQ(slurp(m.settings), m.preferences);

  // The menu entry written by the first start still starts the installation, and validates.
  const fs::path entry = m.home / ".local/share/applications/lumarch-watch.desktop";
  EXPECT_EQ(exec_of(entry), (m.install / "Lumarch-Watch").string());
  EXPECT_EQ(validated(entry), "") << slurp(entry);
}

TEST_F(UpdateEndToEnd, AVersionThatFailsItsProbeIsRolledBackAndThePanelSaysSo) {
  Machine m;
  const auto old_tree = tree_of(m.install);
  serve(packages->broken);

  update_through_the_panel(m, "e2e-rollback");
  ASSERT_EQ(helper_status(), 1);

  // The installation is the old one again, exactly; the new one is back in its stage.
  EXPECT_EQ(version_line(m.install / "Lumarch-Watch"), "Lumarch 0.9.3-preview\n");
  EXPECT_EQ(tree_of(m.install), old_tree);
  EXPECT_EQ(json::parse(slurp(m.install / "BUILD-INFO.json"))["version"], "0.9.3-preview");
  EXPECT_TRUE(m.beside("lumarch.backup-").empty());
  const auto stages = m.beside("lumarch.update-");
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(tree_of(stages.front()), tree_of(packages->broken.install));
  EXPECT_EQ(m.result(), json::parse(R"({"ok": false, "message": "The update could not be installed. )"
                                    R"(Your previous version was kept or restored. Please try again."})"));
  EXPECT_EQ(slurp(m.settings), m.preferences);

  m.start();
  ASSERT_TRUE(m.says(
      "The last update could not be installed. Your previous version is available. Try checking again."))
      << m.statuses();
  ASSERT_TRUE(focus(LAUNCHER));
  key("shift+Tab");
  EXPECT_TRUE(keep_screen("e2e-rollback-5-restored", LAUNCHER));
  m.end();
}

// Quitting while a download crawls: the transfer is cut off, its partial file
// removed, and the program gone at once rather than when the server gives up.
TEST_F(UpdateEndToEnd, QuittingDuringASlowDownloadEndsAtOnceAndLeavesNothing) {
  Machine m;
  const std::string file = "/files/" + packages->next.zip.filename().string();
  service->set_routes({{"/api/updates",
                        {{"body", json{{"release", json::parse(slurp(packages->next.envelope))},
                                       {"download_url", service->url(file)}}
                                      .dump()}}},
                       {file, {{"status", 200}, {"body_file", packages->next.zip.string()}, {"drip", 20}}}});
  m.start();
  ASSERT_TRUE(focus(LAUNCHER)) << "no launcher";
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
  ASSERT_TRUE(wait_until([&] { return !partial().empty(); }, 20000)) << "the download never began";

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
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new EndToEndEnvironment);
  return RUN_ALL_TESTS();
}
