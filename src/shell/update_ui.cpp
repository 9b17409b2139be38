/*
 * Runs an update as three presses on one panel: a check, a download, then a prepare step that
 * starts a helper and quits. check_now and next_step choose the work and hand it to start, which
 * runs it on the pool's single thread with copies of what it needs. The timer brings completed
 * back on the GUI thread, and there the Result changes release_, archive_ and the widgets. Those
 * two members decide what the install button does next, so a new check clears both. shutdown stops
 * the polling and may be called more than once.
 */
#include "shell/update_ui.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <cmath>
#include <memory>

#include "base/package.hpp"

namespace fs = std::filesystem;

namespace lumarch::update {

namespace {

const QString FIRST_LINE = QStringLiteral("Updates are checked only when you ask.");
const QString FAILED =
    QStringLiteral("The update could not be completed. Your current app is unchanged. Please try again.");

QString text(const std::string& s) {
  return QString::fromStdString(s);
}

// No is the default button, so pressing Enter at once does not end a battle; anything but Yes
// counts as no.
bool ask_install(QWidget* parent) {
  const auto answer = QMessageBox::question(
      parent, QStringLiteral("Install update"),
      QStringLiteral(
          "Lumarch will close to install this update. Your current battle will end. Your preferences "
          "will stay.\n\nInstall and quit now?"),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  return answer == QMessageBox::Yes;
}

}  // namespace

StatusLine::StatusLine(const QString& text, QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setFocusPolicy(Qt::ClickFocus);  // selectable, but not a stop when tabbing through the form
  // The Minimum policy makes the hinted height the least the layout should give. With both scroll
  // bars off, text cut off at the bottom would have no bar to reach it by.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setText(text);
}

// Hides QTextEdit::setText, which guesses whether its text is HTML; here markup in a message shows
// as plain characters. The new text may wrap to another number of lines, so the layout is told to
// ask for the height again.
void StatusLine::setText(const QString& text) {
  setPlainText(text);
  updateGeometry();
}

// Measures a clone, because setting the text width on the live document would lay out the visible
// text again. The width is kept at 1 or more, as a negative one means "no wrapping" to
// QTextDocument. Rounding up keeps the last line whole: 33.2 becomes 34.
int StatusLine::heightForWidth(int width) const {
  const std::unique_ptr<QTextDocument> doc(document()->clone());
  doc->setTextWidth(std::max(1, width - 2 * frameWidth()));
  return static_cast<int>(std::ceil(doc->size().height())) + 2 * frameWidth();
}

QSize StatusLine::sizeHint() const {
  const int width = fontMetrics().averageCharWidth() * 40;
  return {width, heightForWidth(width)};
}

QSize StatusLine::minimumSizeHint() const {
  // Never wider than a few letters: the text breaks to fit whatever it is given.
  const int width = fontMetrics().averageCharWidth() * 8;
  return {width, fontMetrics().height()};
}

// Asks for a new layout only when the height is wrong, so a resize that already fits does not set
// off another pass.
void StatusLine::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // Its height follows its width; let the layout ask again.
  if (height() != heightForWidth(width())) updateGeometry();
}

UpdatePanel::UpdatePanel(bool playable, fs::path settings_folder, std::function<void()> quit, QWidget* parent,
                         UpdateOperations operations)
    : QWidget(parent),
      edition(playable ? "playable" : "watch"),
      settings_dir(std::move(settings_folder)),
      quit_(std::move(quit)),
      ops_(std::move(operations)) {
  // confirm is the one operation that UpdateOperations leaves empty by default, so an empty one is
  // filled in here before next_step can call it.
  if (!ops_.confirm) ops_.confirm = ask_install;
  pool_.setMaxThreadCount(1);
  pool_.setObjectName(QStringLiteral("update"));  // the worker thread's name

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  label = new StatusLine(FIRST_LINE, this);
  column->addWidget(label);
  auto* row = new QHBoxLayout();
  check = new QPushButton(QStringLiteral("Check for updates"), this);
  install = new QPushButton(QStringLiteral("Download update"), this);
  install->hide();
  row->addWidget(check);
  row->addWidget(install);
  column->addLayout(row);

  timer.setInterval(150);
  connect(&timer, &QTimer::timeout, this, &UpdatePanel::completed);
  connect(check, &QPushButton::clicked, this, &UpdatePanel::check_now);
  connect(install, &QPushButton::clicked, this, &UpdatePanel::next_step);
  // aboutToQuit comes while the panel still exists, so a running transfer is cut off early. The
  // destructor calls shutdown again, which then returns at once.
  if (auto* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &UpdatePanel::shutdown);

  result_message();
}

// QThreadPool's destructor waits for a thread that is still running, so the transfers are aborted
// before the members go.
UpdatePanel::~UpdatePanel() {
  shutdown();
}

void UpdatePanel::set_status(const QString& line) {
  label->setText(line);
  // The log keeps what the panel said, for a user's report (and the end-to-end tests).
  if (auto log = spdlog::get("duskline.app")) log->info("Update status: {}", line.toStdString());
}

// An empty `detail` is what the worker leaves when something other than a std::exception was
// thrown.
void UpdatePanel::log_failure(const QString& operation, const std::string& detail) {
  if (auto log = spdlog::get("duskline.app"))
    log->warn("Update {} failed: {}", operation.toStdString(), detail.empty() ? "unknown error" : detail);
}

// Replaces the first line only when an earlier update left an outcome to tell; otherwise the label
// stays as it is.
void UpdatePanel::result_message() {
  if (const auto line = last_update_outcome(settings_dir, VERSION)) set_status(text(*line));
}

// Takes one operation at a time: a call while a future is held, or after shutdown, does nothing.
// operation_ is kept because completed needs it to know which alternative of Outcome to expect.
void UpdatePanel::start(const QString& operation, std::function<Outcome()> work) {
  if (future_ || shut_down_) return;
  operation_ = operation;
  check->setEnabled(false);
  install->setEnabled(false);
  if (operation == "check")
    set_status(QStringLiteral("Checking for updates…"));
  else if (operation == "download")
    set_status(QStringLiteral("Downloading and checking the update…"));
  else
    set_status(QStringLiteral("Preparing the update. Lumarch is still running."));
  future_ = QtConcurrent::run(&pool_, [work = std::move(work)]() -> Result {
    // The worker's thread carries the pool's name in system tools too.
    QThread::currentThread()->setObjectName(QStringLiteral("update"));
    pthread_setname_np(pthread_self(), "update");
    Result r;
    // Every exception ends up in the Result, as completed tells failures apart by its fields.
    // UpdateError is caught first because its message is shown to the user as it stands, while
    // other errors only reach the log.
    try {
      r.value = work();
    } catch (const UpdateError& e) {
      r.update_error = e.what();
    } catch (const std::exception& e) {
      r.other_failure = true;
      r.detail = e.what();
    } catch (...) {
      r.other_failure = true;
    }
    return r;
  });
  timer.start();
}

// The old offer and archive are forgotten before the work starts, so a failed check leaves no
// earlier release to install.
void UpdatePanel::check_now() {
  release_.reset();
  archive_.reset();
  install->hide();
  start(QStringLiteral("check"), [check = ops_.check, edition = edition, dir = settings_dir]() -> Outcome {
    if (auto offer = check(edition, dir)) return *offer;
    return std::monostate{};
  });
}

// The state picks the step: without a release nothing happens, with a release but no archive it
// downloads, and with both it asks and then prepares. Answering No changes nothing, so the next
// press asks again.
void UpdatePanel::next_step() {
  if (!release_) return;
  if (!archive_) {
    start(QStringLiteral("download"),
          [download = ops_.download, offer = *release_, edition = edition, dir = settings_dir]() -> Outcome {
            return download(offer, edition, dir);
          });
    return;
  }
  if (!ops_.confirm(this)) return;
  start(QStringLiteral("prepare"),
        [prepare = ops_.prepare, offer = *release_, archive = *archive_, edition = edition,
         dir = settings_dir]() -> Outcome { return prepare(offer, archive, edition, dir); });
}

void UpdatePanel::completed() {
  // result() would block the GUI thread on unfinished work, hence the test on each tick.
  if (!future_ || !future_->isFinished()) return;
  timer.stop();
  const Result r = future_->result();
  // Dropped before the outcome is handled, since start refuses new work while a future is held.
  future_.reset();
  check->setEnabled(true);
  install->setEnabled(true);

  // release_ and archive_ stay as they were on this path, so after a failed download or prepare
  // the same button tries that step again.
  if (r.update_error || r.other_failure) {
    // The panel's fixed sentence stands for any other failure; the log keeps what it was.
    if (r.other_failure) log_failure(operation_, r.detail);
    set_status(r.update_error ? text(*r.update_error) : FAILED);
    return;
  }
  if (operation_ == "check") {
    if (const json* offer = std::get_if<json>(&r.value)) {
      release_ = *offer;
      try {
        // The version shown comes from the manifest that verify_release returns. If that call or
        // the lookup throws, release_ is cleared and the button stays hidden, as check_now left
        // it.
        const json manifest = verify_release(offer->value("release", json()), edition, platform_id());
        set_status("Version " + text(manifest.at("version").get<std::string>()) +
                   " is ready. Download it whenever you like.");
        install->setText(QStringLiteral("Download update"));
        install->show();
      } catch (const UpdateError& e) {
        release_.reset();
        set_status(text(e.what()));
      } catch (...) {
        release_.reset();
        set_status(FAILED);
      }
    } else {
      set_status(QStringLiteral("You’re up to date."));
    }
  } else if (operation_ == "download") {
    // With archive_ set, the next press of the same button goes on to the install question.
    archive_ = std::get<fs::path>(r.value);
    set_status(QStringLiteral("Update verified and ready. Install when you’re finished."));
    install->setText(QStringLiteral("Install and quit"));
  } else if (operation_ == "prepare") {
    try {
      // The program quits only when the helper's start did not throw; on a failure it stays open
      // and says so.
      ops_.start(std::get<PreparedUpdate>(r.value));
    } catch (const std::exception& e) {
      log_failure(QStringLiteral("helper start"), e.what());
      set_status(FAILED);
      return;
    } catch (...) {
      set_status(FAILED);
      return;
    }
    quit_();
  }
}

// The flag makes later calls of start do nothing, and with the future gone completed has nothing
// to read.
void UpdatePanel::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  timer.stop();
  pool_.clear();
  // A check or download still running is cut off, so that quitting never waits on
  // a slow server; a cut-off download removes its partial file.
  if (future_ && !future_->isFinished()) abort_transfers();
  future_.reset();
}

}  // namespace lumarch::update
