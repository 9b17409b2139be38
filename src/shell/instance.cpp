#include "shell/instance.hpp"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "shell/qt_paths.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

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
  const QString name = server_name(settings_path);
#ifndef _WIN32
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return name;
  struct stat st {};
  if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return name;
  const QString address = QFile::decodeName(runtime) + QLatin1Char('/') + name;
  if (static_cast<std::size_t>(QFile::encodeName(address).size()) >= sizeof(sockaddr_un::sun_path))
    return name;
  return address;
#else
  return name;
#endif
}

bool request_settings(const fs::path& settings_path) {
  const QString address = server_address(settings_path);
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

std::unique_ptr<QLockFile> take_instance_lock(const fs::path& settings_path, QLockFile::LockError* error) {
  const fs::path folder = fs::absolute(settings_path).parent_path();
  auto lock = std::make_unique<QLockFile>(qt_path(folder / "instance.lock"));
  lock->setStaleLockTime(0);
  const bool taken = lock->tryLock(0);
  if (error) *error = lock->error();
  if (!taken) return nullptr;
  return lock;
}

ActivationServer::ActivationServer(const fs::path& settings_path, std::function<void()> activate,
                                   QObject* parent)
    : QLocalServer(parent), activate_(std::move(activate)) {
  setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = server_address(settings_path);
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
  if (socket->bytesAvailable() > MAX_REQUEST) {
    socket->abort();
    return;
  }
  if (!socket->canReadLine()) return;  // wait for the rest of the line
  const QByteArray line = socket->readLine(MAX_REQUEST);
  if (line == "show\n" && activate_) activate_();
  socket->disconnectFromServer();
}

}  // namespace lumarch
