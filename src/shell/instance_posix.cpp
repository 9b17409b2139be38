#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "shell/instance.hpp"
#include "shell/instance_platform.hpp"
#include "shell/qt_paths.hpp"

namespace fs = std::filesystem;

namespace lumarch::instance_platform {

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

// Qt names files by text, so a folder whose name is not UTF-8 (Linux allows any
// bytes) is reached through a descriptor of its own.
LockName lock_name(const fs::path& file) {
  const QString name = qt_path(file);
  if (QFile::encodeName(name).toStdString() != file.native()) {
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
      return {QStringLiteral("/proc/self/fd/%1/").arg(folder) + qt_path(file.filename()), folder};
  }
  return {name, -1};
}

void release_lock_folder(int folder) {
  if (folder >= 0) ::close(folder);
}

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

QString activation_address(const QString& name) {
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
}

}  // namespace lumarch::instance_platform

namespace lumarch {

std::optional<fs::path> program_of_process(qint64 pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return program;
}

}  // namespace lumarch
