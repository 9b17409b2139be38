// The update panel of the launcher: a status line and two buttons. Check,
// download and install are three presses; the long steps run on the panel's
// one-thread worker, and the GUI thread polls for their end every 150 ms.
#pragma once

#include <QFuture>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "update/update_client.hpp"

class QPushButton;

namespace lumarch::update {

// The panel's status line: wrapped like a label, but a word too long for the
// line (a Windows backup path has no spaces) breaks where it must instead of
// widening the window, and the user can select and copy what it says, such as
// the folder it tells them to open.
class StatusLine : public QTextEdit {
  Q_OBJECT

 public:
  explicit StatusLine(const QString& text, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return toPlainText(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// The client's operations, replaceable in tests of the panel alone.
struct UpdateOperations {
  std::function<std::optional<json>(const std::string&, const std::filesystem::path&)> check = check_release;
  std::function<std::filesystem::path(const json&, const std::string&, const std::filesystem::path&)>
      download = download_release;
  std::function<PreparedUpdate(const json&, const std::filesystem::path&, const std::string&,
                               const std::filesystem::path&)>
      prepare = [](const json& r, const std::filesystem::path& a, const std::string& e,
                   const std::filesystem::path& s) { return prepare_update(r, a, e, s); };
  std::function<void(const PreparedUpdate&)> start = [](const PreparedUpdate& p) { start_helper(p); };
  // Answers the install question; true for Yes. The default asks the user.
  std::function<bool(QWidget*)> confirm;
};

class UpdatePanel : public QWidget {
  Q_OBJECT

 public:
  // `playable` picks the edition, `settings_dir` holds the preferences file,
  // `quit` ends the program once the helper has started.
  UpdatePanel(bool playable, std::filesystem::path settings_dir, std::function<void()> quit,
              QWidget* parent = nullptr, UpdateOperations operations = {});
  ~UpdatePanel() override;

  // Outcome of one operation as the worker hands it back.
  using Outcome = std::variant<std::monostate, json, std::filesystem::path, PreparedUpdate>;
  struct Result {
    Outcome value;
    std::optional<std::string> update_error;  // an UpdateError's message
    bool other_failure = false;
    std::string detail;  // what the other failure was, for the log
  };

  void result_message();
  static void log_failure(const QString& operation, const std::string& detail);
  void start(const QString& operation, std::function<Outcome()> work);
  void check_now();
  void next_step();
  void completed();
  // Ends the worker without waiting: queued work is dropped, running work finishes unheard.
  void shutdown();

  const std::string edition;
  const std::filesystem::path settings_dir;

  StatusLine* label = nullptr;
  QPushButton* check = nullptr;
  QPushButton* install = nullptr;
  QTimer timer;

  bool pending() const { return future_.has_value(); }
  const std::optional<json>& offer() const { return release_; }
  const std::optional<std::filesystem::path>& archive() const { return archive_; }

 private:
  void set_status(const QString& text);

  std::function<void()> quit_;
  UpdateOperations ops_;
  std::optional<json> release_;
  std::optional<std::filesystem::path> archive_;
  std::optional<QFuture<Result>> future_;
  QString operation_;
  QThreadPool pool_;
  bool shut_down_ = false;
};

}  // namespace lumarch::update
