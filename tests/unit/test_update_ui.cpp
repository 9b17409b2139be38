// The update panel on the offscreen platform with scripted operations: the last
// outcome, every status line and button state, the question, the worker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <future>

#include "base/package.hpp"
#include "release_kit.hpp"
#include "shell/update_ui.hpp"
#include "support/update_rig.hpp"

namespace fs = std::filesystem;
using namespace lumarch::update;
using namespace lumarch::testing;

namespace {

// Runs the event loop until the panel has nothing pending (the 150 ms poll collects it).
void settle(UpdatePanel& p) {
  QElapsedTimer t;
  t.start();
  // The 20 second cap turns an operation that never returns into failed expectations after the
  // call instead of a stuck run. With nothing started, the loop ends at once.
  while ((p.pending() || p.timer.isActive()) && t.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Builds what a scripted check returns. The default expiry is worked out anew at each call, so an
// offer made without arguments has an hour left however late in the run it is made.
json offer(const std::string& version = "0.9.4-preview", std::int64_t expires = unix_now() + 3600) {
  json manifest = {{"schema", 1},
                   {"product", "lumarch"},
                   {"channel", "preview"},
                   {"edition", "watch"},
                   {"platform", "linux-x86_64"},
                   {"version", version},
                   {"expires", expires},
                   {"size", 10},
                   {"sha256", std::string(64, 'a')},
                   {"artifact", "a.zip"}};
  // The signature covers the dumped manifest text, so version and expiry are under it, while
  // download_url sits beside it unsigned.
  return {{"release", kit::sign_payload(test_key(), manifest.dump())}, {"download_url", "https://h/a.zip"}};
}

// Operations whose behaviour a test can swap between steps. The lambdas from ops() hold a pointer
// to this object and look up check, download, prepare, start and answer when called, so a
// replacement works on a panel already built. It must therefore outlive the panel, which is why
// the tests declare it first. Nothing locks calls, so read it or swap a function only while no
// operation is running.
struct Script {
  std::vector<std::string> calls;
  std::function<std::optional<json>()> check = [] { return offer(); };
  std::function<fs::path()> download = [] { return fs::path("/tmp/x.zip"); };
  std::function<PreparedUpdate()> prepare = [] { return PreparedUpdate{"/h", "/p"}; };
  std::function<void()> start = [] {};
  bool answer = true;
  // Raised by the quit callback a test hands to the panel, not by anything in ops().
  int quits = 0;
  UpdateOperations ops() {
    UpdateOperations o;
    // Each wrapper records its name before running the scripted function, so a step that throws
    // still shows up in calls.
    o.check = [this](const std::string& e, const fs::path&) {
      calls.push_back("check " + e);
      return check();
    };
    o.download = [this](const json&, const std::string&, const fs::path&) {
      calls.push_back("download");
      return download();
    };
    // Recording the archive path shows that the panel passes on what download returned:
    // "/tmp/x.zip" gives "prepare /tmp/x.zip".
    o.prepare = [this](const json&, const fs::path& a, const std::string&, const fs::path&) {
      calls.push_back("prepare " + a.string());
      return prepare();
    };
    o.start = [this](const PreparedUpdate&) {
      calls.push_back("start");
      start();
    };
    o.confirm = [this](QWidget*) {
      calls.push_back("asked");
      return answer;
    };
    return o;
  }
};

}  // namespace

// Each case gets its own folder, holding a result file, a pending record, both or neither. The
// label is read straight after construction without running the event loop, so the constructor
// itself must have settled the text.
TEST(UpdatePanel, TheLastOutcomeByTheFirstMatchingRule) {
  const std::string v = lumarch::VERSION;
  struct Case {
    std::optional<std::string> file;
    std::string line;
    std::optional<std::string> pending = std::nullopt;  // an interrupted transaction's record
  };
  // The record's target is the running version, so the new program did start and the message
  // points to the backup.
  const std::string pending_to_this =
      R"({"status": "pending", "version": ")" + v +
      R"(", "previous_version": "0.9.1-preview", "backup_dir": "/opt/l.backup-2"})";
  // Here the running version is the record's previous_version and the target is another one, so
  // the old program is still in place and no backup path is shown.
  const std::string pending_to_other =
      R"({"status": "pending", "version": "0.9.9-preview", "previous_version": ")" + v + R"("})";
  // Several cases match more than one rule and so fix the order. A finished result beats a pending
  // record, and status "rollback_failed" beats "ok": true even when the version matches; without a
  // backup_dir that message simply ends after the colon.
  const std::vector<Case> cases = {
      {std::nullopt,
       "The update to " + v +
           " was interrupted before its startup check. If this version misbehaves, your saved previous "
           "version "
           "is at: /opt/l.backup-2",
       pending_to_this},
      {std::nullopt,
       "The last update was interrupted before it finished. Your previous version is in place. Try checking "
       "again.",
       pending_to_other},
      // The final result, once written, is what counts.
      {R"({"ok": true, "version": ")" + v + "\"}", "Updated to " + v + ". Your preferences are unchanged.",
       pending_to_this},
      {std::nullopt, "Updates are checked only when you ask.", "not json"},
      // A named pipe in either place must not hang the start.
      {"<fifo>", "Updates are checked only when you ask."},
      {std::nullopt, "Updates are checked only when you ask.", "<fifo>"},
      {std::nullopt, "Updates are checked only when you ask."},
      {R"({"ok": true, "version": ")" + v + "\"}", "Updated to " + v + ". Your preferences are unchanged."},
      {R"({"ok": true, "version": "0.9.1-preview"})",
       "You opened version " + v + ". Another version was installed separately."},
      {R"({"status": "rollback_failed", "backup_dir": "/opt/l.backup-1"})",
       "The update stopped before recovery finished. Your saved previous version is at: /opt/l.backup-1"},
      {R"({"ok": true, "version": ")" + v + R"(", "status": "rollback_failed"})",
       "The update stopped before recovery finished. Your saved previous version is at: "},
      {R"({"ok": false, "status": "rolled_back"})",
       "The last update could not be installed. Your previous version is available. Try checking again."},
      {"[1, 2]", "Updates are checked only when you ask."},
      {"not json", "Updates are checked only when you ask."},
  };
  for (const auto& c : cases) {
    TempDir settings;
    // An ASSERT inside a lambda leaves just the lambda, so a failed mkfifo is reported but the
    // case still runs on.
    const auto put = [&](const char* name, const std::string& text) {
      if (text == "<fifo>")
        ASSERT_EQ(::mkfifo((settings.path / name).c_str(), 0600), 0);
      else
        write_text(settings.path / name, text);
    };
    if (c.file) put("update-result.json", *c.file);
    if (c.pending) put(PENDING_RECORD, *c.pending);
    UpdatePanel panel(false, settings.path, [] {});
    EXPECT_EQ(panel.label->text().toStdString(), c.line) << c.file.value_or("(none)");
    EXPECT_TRUE(panel.check->isEnabled());
    EXPECT_TRUE(panel.install->isHidden());
    // Opening a pipe without a writer would block slurp, so that case skips the comparison.
    if (c.file && *c.file != "<fifo>") {
      EXPECT_EQ(slurp(settings.path / "update-result.json"), *c.file) << "read, never changed";
    }
  }
}

TEST(UpdatePanel, CheckDownloadAskAndInstall) {
  TempDir settings;
  Script s;
  UpdatePanel panel(
      false, settings.path, [&] { ++s.quits; }, nullptr, s.ops());
  std::promise<void> release_check;
  // std::function needs a copyable callable and std::future can't be copied, hence the shared one.
  // The gate holds the check open, so the second request below surely arrives while the first is
  // still running.
  std::shared_future<void> gate = release_check.get_future().share();
  s.check = [gate] {
    gate.wait();
    return std::optional<json>(offer());
  };
  panel.check->click();
  EXPECT_EQ(panel.label->text(), QStringLiteral("Checking for updates…"));
  EXPECT_FALSE(panel.check->isEnabled());
  panel.check_now();  // ignored while one runs
  // Must come before settle, or the check would stay blocked until the time limit.
  release_check.set_value();
  settle(panel);
  // A single entry proves that the second request was dropped, not queued.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"check watch"}));
  EXPECT_EQ(panel.label->text(),
            QStringLiteral("Version 0.9.4-preview is ready. Download it whenever you like."));
  EXPECT_FALSE(panel.install->isHidden());
  EXPECT_EQ(panel.install->text(), QStringLiteral("Download update"));

  // One button serves two steps: without an archive it downloads, with one it asks and installs.
  panel.install->click();
  EXPECT_EQ(panel.label->text(), QStringLiteral("Downloading and checking the update…"));
  EXPECT_FALSE(panel.install->isEnabled());
  settle(panel);
  EXPECT_EQ(panel.label->text(), QStringLiteral("Update verified and ready. Install when you’re finished."));
  EXPECT_EQ(panel.install->text(), QStringLiteral("Install and quit"));

  // A refusal starts no work, so the state can be checked without settle, and the archive stays
  // for another try.
  s.answer = false;
  panel.install->click();
  EXPECT_FALSE(panel.pending());
  EXPECT_EQ(panel.archive(), std::optional<fs::path>("/tmp/x.zip"));
  EXPECT_EQ(panel.install->text(), QStringLiteral("Install and quit"));

  s.answer = true;
  panel.install->click();
  EXPECT_EQ(panel.label->text(), QStringLiteral("Preparing the update. Lumarch is still running."));
  settle(panel);
  // The first "asked" was refused and has no "prepare" after it; the second leads through prepare
  // to start, and then to one quit.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"check watch", "download", "asked", "asked",
                                               "prepare /tmp/x.zip", "start"}));
  EXPECT_EQ(s.quits, 1);
}

// One panel goes through all the failures in turn, so each step starts from the state the previous
// one left.
TEST(UpdatePanel, FailuresKeepWhatWasThereAndAFreshCheckStartsOver) {
  TempDir settings;
  Script s;
  UpdatePanel panel(
      false, settings.path, [&] { ++s.quits; }, nullptr, s.ops());
  panel.check_now();
  settle(panel);
  panel.next_step();
  settle(panel);
  ASSERT_TRUE(panel.archive());

  // A preparation that fails: the message, both buttons back, the archive kept.
  s.prepare = []() -> PreparedUpdate {
    // The text of an UpdateError reaches the label word for word, unlike that of other exceptions,
    // which gives way to a fixed sentence.
    throw UpdateError("There is not enough free space to install this update.");
  };
  panel.next_step();
  settle(panel);
  EXPECT_EQ(panel.label->text(), QStringLiteral("There is not enough free space to install this update."));
  EXPECT_TRUE(panel.check->isEnabled() && panel.install->isEnabled());
  EXPECT_EQ(panel.install->text(), QStringLiteral("Install and quit"));
  EXPECT_TRUE(panel.archive());

  // Starting the helper fails: the fixed text, and the program keeps running.
  s.prepare = [] { return PreparedUpdate{"/h", "/p"}; };
  // Preparation has to succeed again first, otherwise start would never be reached.
  s.start = [] { throw std::runtime_error("no such file"); };
  panel.next_step();
  settle(panel);
  EXPECT_EQ(
      panel.label->text(),
      QStringLiteral("The update could not be completed. Your current app is unchanged. Please try again."));
  EXPECT_EQ(s.quits, 0);

  // A new check that fails hides the second button and forgets offer and archive.
  s.check = []() -> std::optional<json> {
    throw UpdateError("Could not reach the update service. Your app still works offline.");
  };
  panel.check_now();
  settle(panel);
  EXPECT_EQ(panel.label->text(),
            QStringLiteral("Could not reach the update service. Your app still works offline."));
  EXPECT_TRUE(panel.install->isHidden());
  EXPECT_FALSE(panel.offer());
  EXPECT_FALSE(panel.archive());

  // An empty optional is the answer for "nothing newer", which is not a failure.
  s.check = [] { return std::optional<json>(); };
  panel.check_now();
  settle(panel);
  EXPECT_EQ(panel.label->text(), QStringLiteral("You’re up to date."));

  // An offer that has expired by the time the panel reads it again.
  s.check = [] { return std::optional<json>(offer("0.9.4-preview", unix_now() - 1)); };
  // The scripted check hands over this offer without complaint, so the refusal comes from the
  // panel's own reading of it.
  panel.check_now();
  settle(panel);
  EXPECT_EQ(panel.label->text().toStdString(), messages::UNVERIFIED);
  EXPECT_TRUE(panel.install->isHidden());

  // A download failure of another kind: the fixed text; the button downloads again.
  s.check = [] { return std::optional<json>(offer()); };
  s.download = []() -> fs::path { throw std::runtime_error("connection reset"); };
  // The expired offer left nothing to download, so a good one has to be fetched before next_step
  // can reach the failing download.
  panel.check_now();
  settle(panel);
  panel.next_step();
  settle(panel);
  EXPECT_EQ(
      panel.label->text(),
      QStringLiteral("The update could not be completed. Your current app is unchanged. Please try again."));
  EXPECT_EQ(panel.install->text(), QStringLiteral("Download update"));
  EXPECT_FALSE(panel.install->isHidden());
}

// A backup path without a single blank must neither widen the window nor be cut off,
// and the user can select and copy it.
TEST(UpdatePanel, ALongPathBreaksAnywhereAndCanBeCopied) {
  TempDir settings;
  const std::string backup =
      "C:\\Users\\Lukasz\\AppData\\Local\\Programs\\Lumarch-Watch-0.9.3-preview-"
      "windows-x86_64.backup-0123456789abcdef0123456789abcdef";
  write_text(settings.path / "update-result.json",
             json{{"ok", false}, {"status", "rollback_failed"}, {"backup_dir", backup}}.dump());
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  // The layout gives the panel to window as its child, and window deletes it at the end of the
  // test.
  auto* panel = new UpdatePanel(false, settings.path, [] {});
  column->addWidget(panel);
  window.resize(420, 300);
  window.show();
  // Lets the show and layout events take effect, so that the sizes measured below are the real
  // ones.
  QApplication::processEvents();

  EXPECT_LE(window.minimumSizeHint().width(), 420) << "the path must not force the window wider";
  EXPECT_LE(panel->label->width(), 420);
  const int line = panel->label->fontMetrics().height();
  // The height the text needs once wrapped at the label's actual width; the label must be at least
  // that tall to show it all.
  const int needed = panel->label->heightForWidth(panel->label->width());
  EXPECT_GE(needed, 3 * line) << "wrapped onto several lines";
  EXPECT_GE(panel->label->height(), needed) << "none of them cut off";

  // Saving doesn't create folders. The result of save isn't checked, so a missing picture fails
  // nothing.
  QDir().mkpath(LUMARCH_SCREENSHOT_DIR);
  window.grab().save(QStringLiteral(LUMARCH_SCREENSHOT_DIR "/update-panel-long-path.png"));

  EXPECT_TRUE(panel->label->textInteractionFlags() & Qt::TextSelectableByMouse);
  // The copied text must equal the plain message, so wrapping may not leave extra characters
  // inside the path.
  panel->label->selectAll();
  panel->label->copy();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
            "The update stopped before recovery finished. Your saved previous version is at: " + backup);
}

TEST(UpdatePanel, OneWorkerThreadNamedUpdate) {
  TempDir settings;
  Script s;
  std::string name;
  // Runs on the panel's worker and writes name there; the test reads it after settle, when the
  // check is over.
  s.check = [&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    return std::optional<json>();
  };
  UpdatePanel panel(
      false, settings.path, [] {}, nullptr, s.ops());
  panel.check_now();
  settle(panel);
  EXPECT_EQ(name, "update");

  // After shutdown nothing new starts.
  panel.shutdown();
  panel.check_now();
  EXPECT_FALSE(panel.pending());
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Qt picks its platform plugin while QApplication is constructed, so this has to come first. It
  // also replaces a value set outside, and no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
