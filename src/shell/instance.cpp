#include "shell/instance.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "shell/activation_request.hpp"
#include "shell/qt_paths.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <pwd.h>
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

enum class LockFile { Held, Removed, Stuck };

#ifndef _WIN32
// A running copy keeps its lock file open with the system's own lock on it
// (the toolkit takes one as it creates the file, before it writes a word), so
// a file that nobody has locked was left by a copy that ended without removing
// it: whatever it holds, an empty or cut file, another program's text, a
// process id that has since come back (ours, even), it stops no start. Nor
// does anything that is no regular file, a link among them, which is removed,
// never followed.
LockFile clear_abandoned_lock(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? LockFile::Removed : LockFile::Stuck;
  if (S_ISDIR(st.st_mode)) return ::rmdir(file.c_str()) == 0 ? LockFile::Removed : LockFile::Stuck;
  if (!S_ISREG(st.st_mode)) return ::unlink(file.c_str()) == 0 ? LockFile::Removed : LockFile::Stuck;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    const auto held = [fd] { return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK; };
    bool in_use = held();
    // An empty file may be one being made this instant, not yet locked: look once more.
    if (!in_use && st.st_size == 0) {
      ::flock(fd, LOCK_UN);
      QThread::msleep(50);
      in_use = held();
    }
    struct stat opened {};
    const bool same = ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev;
    if (in_use || !same) {
      ::close(fd);
      return LockFile::Held;
    }
    // Still ours to judge: a file made since then under the same name is another one.
    struct stat now {};
    const bool unchanged = ::lstat(file.c_str(), &now) == 0 && now.st_ino == st.st_ino;
    const bool removed = !unchanged || ::unlink(file.c_str()) == 0;
    ::close(fd);
    return removed ? LockFile::Removed : LockFile::Stuck;
  }
  // One the user cannot even read is no lock a copy of theirs made.
  return ::unlink(file.c_str()) == 0 ? LockFile::Removed : LockFile::Stuck;
}
#else
// A running copy keeps its lock file open without leave to delete it, so a file
// that can be deleted was left by a copy that ended without removing it,
// whatever it holds (a process id that has come back, this one's own even).
LockFile clear_abandoned_lock(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (!ec) return LockFile::Removed;
  return fs::exists(fs::symlink_status(file, ec)) ? LockFile::Held : LockFile::Removed;
}
#endif

// The toolkit's lock file for `file`. Qt names files by text, so a folder whose
// name is not UTF-8 (Linux allows any bytes) is reached through a descriptor of
// its own, which the lock keeps open until it is released.
class FolderLock final : public QLockFile {
 public:
  FolderLock(const QString& name, int folder) : QLockFile(name), folder_(folder) {}
  ~FolderLock() {
    unlock();
#ifndef _WIN32
    if (folder_ >= 0) ::close(folder_);
#endif
  }

 private:
  int folder_;
};

InstanceLock lock_file(const fs::path& file) {
  const QString name = qt_path(file);
#ifndef _WIN32
  if (QFile::encodeName(name).toStdString() != file.native()) {
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
      return InstanceLock(
          new FolderLock(QStringLiteral("/proc/self/fd/%1/").arg(folder) + qt_path(file.filename()), folder));
  }
#endif
  return InstanceLock(new FolderLock(name, -1));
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

#ifndef _WIN32
namespace {

// `folder` when it is a folder of this user's own that nobody else may enter,
// made so (0700) when it is missing; nothing when it is anything else, a link
// included, or its name is too long for a socket beside `name`.
std::optional<QString> private_place(const fs::path& folder, const QString& name, bool create) {
  if (folder.empty() || !folder.is_absolute()) return std::nullopt;
  if (create) ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  const QString address = QFile::decodeName(folder.c_str()) + QLatin1Char('/') + name;
  if (static_cast<std::size_t>(QFile::encodeName(address).size()) >= sizeof(sockaddr_un::sun_path))
    return std::nullopt;
  return address;
}

fs::path from_environment(const char* variable) {
  const char* value = std::getenv(variable);
  return value && value[0] == '/' ? fs::path(value) : fs::path();
}

}  // namespace
#endif

QString server_address(const fs::path& settings_path) {
  const QString name = server_name(settings_path);
#ifndef _WIN32
  if (auto runtime = private_place(from_environment("XDG_RUNTIME_DIR"), name, false)) return *runtime;
  // Without one (su, cron, ssh without a log-in session): a folder of the
  // user's own in their cache, then one in the temporary folder named after
  // the account, each made private and checked; never a name in a folder that
  // everyone may write, which another account could take first.
  fs::path cache = from_environment("XDG_CACHE_HOME");
  if (cache.empty()) {
    fs::path home = from_environment("HOME");
    if (home.empty())
      if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) home = pw->pw_dir;
    if (!home.empty()) cache = home / ".cache";
  }
  if (!cache.empty()) {
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (auto own = private_place(cache / "duskline-activation", name, true)) return *own;
  }
  const fs::path temporary = std_path(QDir::tempPath()) / ("lumarch-" + std::to_string(::geteuid()));
  if (auto own = private_place(temporary, name, true)) return *own;
  return {};
#else
  return name;
#endif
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

InstanceLock take_instance_lock(const fs::path& settings_path, QLockFile::LockError* error) {
  const fs::path folder = fs::absolute(settings_path).parent_path();
  const fs::path file = folder / "instance.lock";
  InstanceLock lock = lock_file(file);
  lock->setStaleLockTime(0);
  bool taken = lock->tryLock(0);
  QLockFile::LockError why = lock->error();
  if (!taken && why == QLockFile::LockFailedError) {
    switch (clear_abandoned_lock(file)) {
      case LockFile::Held: break;
      case LockFile::Removed:
        taken = lock->tryLock(0);
        why = lock->error();
        break;
      case LockFile::Stuck: why = QLockFile::PermissionError; break;
    }
  }
  if (error) *error = why;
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
