#include "shell/instance.hpp"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>
#include <vector>

#include "shell/activation_request.hpp"
#include "shell/instance_platform.hpp"
#include "shell/qt_paths.hpp"

namespace fs = std::filesystem;

namespace lumarch {

namespace {

// The absolute path with every symbolic link on it followed, also a link whose
// target does not exist yet: the preferences file need not exist.
fs::path resolve_links(const fs::path& path) {
  const fs::path absolute = fs::absolute(path);
  const fs::path parts = absolute.relative_path();
  std::vector<fs::path> rest(parts.begin(), parts.end());
  std::reverse(rest.begin(), rest.end());  // a stack: the next component at the back
  fs::path out = absolute.root_path();
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = rest.back();
    rest.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    const fs::path next = out / part;
    std::error_code ec;
    if (links < 40 && fs::is_symlink(fs::symlink_status(next, ec))) {
      const fs::path target = fs::read_symlink(next, ec);
      if (!ec) {
        ++links;
        if (target.is_absolute()) out = target.root_path();
        const fs::path relative = target.relative_path();
        for (auto it = relative.end(); it != relative.begin();) rest.push_back(*--it);
        continue;
      }
    }
    out = next;
  }
  return out;
}

// The toolkit's lock file, holding whatever its name needs kept open.
class FolderLock final : public QLockFile {
 public:
  explicit FolderLock(const instance_platform::LockName& name) : QLockFile(name.name), folder_(name.folder) {}
  ~FolderLock() {
    unlock();
    instance_platform::release_lock_folder(folder_);
  }

 private:
  int folder_;
};

InstanceLock lock_file(const fs::path& file) {
  return InstanceLock(new FolderLock(instance_platform::lock_name(file)));
}

}  // namespace

QString server_name(const fs::path& settings_path) {
  const fs::path resolved = resolve_links(settings_path);
  const std::u8string text = resolved.u8string();
  const QByteArray digest = QCryptographicHash::hash(
      QByteArray(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size())),
      QCryptographicHash::Sha256);
  return QStringLiteral("lumarch-") + QString::fromLatin1(digest.toHex().left(32));
}

QString server_address(const fs::path& settings_path) {
  return instance_platform::activation_address(server_name(settings_path));
}

bool request_settings(const fs::path& settings_path) {
  const QString address = server_address(settings_path);
  if (address.isEmpty()) return false;
  QElapsedTimer waited;
  waited.start();
  QLocalSocket socket;
  while (true) {
    socket.connectToServer(address);
    const int left = ACTIVATION_PATIENCE_MS - static_cast<int>(waited.elapsed());
    if (socket.waitForConnected(std::max(left, 1))) break;
    socket.abort();
    // Not listening yet (or not at all): look again shortly, until the patience runs out.
    if (waited.elapsed() + 50 >= ACTIVATION_PATIENCE_MS) return false;
    QThread::msleep(50);
  }
  socket.write("show\n");
  const bool written = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return written;
}

void InstanceLockRelease::operator()(QLockFile* lock) const {
  delete static_cast<FolderLock*>(lock);  // every instance lock is one
}

InstanceLock take_instance_lock(const fs::path& settings_path, QLockFile::LockError* error, qint64* holder) {
  const fs::path folder = fs::absolute(settings_path).parent_path();
  const fs::path file = folder / "instance.lock";
  InstanceLock lock = lock_file(file);
  lock->setStaleLockTime(0);
  bool taken = lock->tryLock(0);
  QLockFile::LockError why = lock->error();
  if (!taken && why == QLockFile::LockFailedError) {
    using instance_platform::LockFile;
    switch (instance_platform::clear_abandoned_lock(file)) {
      case LockFile::Held: break;
      case LockFile::Removed:
        taken = lock->tryLock(0);
        why = lock->error();
        break;
      case LockFile::Stuck: why = QLockFile::PermissionError; break;
    }
  }
  if (error) *error = why;
  if (holder) {
    qint64 pid = 0;
    QString host, application;
    *holder = !taken && why == QLockFile::LockFailedError && lock->getLockInfo(&pid, &host, &application) ? pid : 0;
  }
  if (!taken) return nullptr;
  return lock;
}

ActivationServer::ActivationServer(const fs::path& settings_path, std::function<void()> activate,
                                   QObject* parent)
    : QLocalServer(parent), activate_(std::move(activate)) {
  setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = server_address(settings_path);
  if (name.isEmpty())
    throw ActivationError(
        "Could not enable local settings activation: no private folder for its socket (the runtime folder, "
        "the cache folder and the temporary folder's own one are missing or not the user's own)");
  QLocalServer::removeServer(name);  // left behind by a crashed instance
  if (!listen(name))
    throw ActivationError("Could not enable local settings activation: " + errorString().toStdString());
  connect(this, &QLocalServer::newConnection, this, &ActivationServer::accept_pending);
}

void ActivationServer::accept_pending() {
  while (hasPendingConnections()) {
    QLocalSocket* socket = nextPendingConnection();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_request(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->bytesAvailable() > 0) read_request(socket);
  }
}

void ActivationServer::read_request(QLocalSocket* socket) {
  switch (judge_activation_request(socket->peek(MAX_ACTIVATION_REQUEST + 1))) {
    case ActivationRequest::Wait: return;  // wait for the rest of the line
    case ActivationRequest::Abort: socket->abort(); return;
    case ActivationRequest::Show:
      if (activate_) activate_();
      break;
    case ActivationRequest::Ignore: break;
  }
  socket->disconnectFromServer();
}

}  // namespace lumarch
