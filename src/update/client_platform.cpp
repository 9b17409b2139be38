#include "update/client_platform.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;
#endif

#include "base/utf8_text.hpp"
#include "update/update_files.hpp"

namespace fs = std::filesystem;

namespace lumarch::update::platform {

#ifdef _WIN32

namespace {

[[noreturn]] void fail_windows(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

NewFile::NewFile(const fs::path& path) : path_(path) {
  // CREATE_NEW fails on anything already there, a link or junction included.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_windows("cannot create " + path_to_utf8(path));
  handle_ = reinterpret_cast<std::intptr_t>(h);
  open_ = true;
}

NewFile::~NewFile() {
  if (open_) CloseHandle(as_handle(handle_));
}

void NewFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), data, piece, &written, nullptr) || written == 0)
      fail_windows("cannot write " + path_to_utf8(path_));
    data += written;
    size -= written;
  }
}

void NewFile::commit() {
  const bool flushed = FlushFileBuffers(as_handle(handle_));
  const DWORD error = GetLastError();
  open_ = false;
  const bool closed = CloseHandle(as_handle(handle_));
  if (!flushed || !closed)
    throw std::system_error(static_cast<int>(flushed ? GetLastError() : error), std::system_category(),
                            "cannot flush " + path_to_utf8(path_));
}

void make_private_folder(const fs::path& folder) {
  // A folder in the user's own profile is private already.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    fail_windows("cannot create " + path_to_utf8(folder));
}

bool is_private_folder(const fs::path& folder) {
  // A profile's folders are the user's own; only a reparse point is refused here.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool exists_nofollow(const fs::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool remove_file(const fs::path& path) {
  if (DeleteFileW(path.c_str())) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void copy_attributes(const fs::path& from, const fs::path& to) {
  // Windows has no permission bits to carry; the times go with the file. A folder
  // opens only with backup semantics (the C library's time calls refuse it).
  if (is_link(from)) return;
  const auto open = [](const fs::path& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  const HANDLE source = open(from, FILE_READ_ATTRIBUTES);
  if (source == INVALID_HANDLE_VALUE) fail_windows("cannot inspect " + path_to_utf8(from));
  FILETIME created{}, accessed{}, written{};
  const bool read = GetFileTime(source, &created, &accessed, &written);
  CloseHandle(source);
  if (!read) fail_windows("cannot inspect " + path_to_utf8(from));
  const HANDLE target = open(to, FILE_WRITE_ATTRIBUTES);
  if (target == INVALID_HANDLE_VALUE) fail_windows("cannot date " + path_to_utf8(to));
  const bool set = SetFileTime(target, nullptr, &accessed, &written);
  const DWORD error = GetLastError();
  CloseHandle(target);
  if (!set)
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot date " + path_to_utf8(to));
}

fs::path executable_folder() {
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(name.size() * 2);
  }
  std::error_code ec;
  const fs::path resolved = fs::canonical(fs::path(name), ec);
  return (ec ? fs::path(name) : resolved).parent_path();
}

std::int64_t process_id() {
  return GetCurrentProcessId();
}

std::int64_t start_detached(const fs::path& program, const std::vector<std::string>& args,
                            const fs::path& folder) {
  std::string command = quote_windows_argument(path_to_utf8(program));
  for (const std::string& a : args) command += " " + quote_windows_argument(a);
  std::wstring line = wide_from_utf8(command);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                  OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null_device;
  PROCESS_INFORMATION pi{};
  const BOOL created =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                     DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                     folder.c_str(), &si, &pi);
  const DWORD error = GetLastError();
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!created)
    throw std::system_error(static_cast<int>(error), std::system_category(),
                            "cannot start the update helper");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

std::int64_t start_detached_within(const fs::path& root, const fs::path& program,
                                   const std::vector<std::string>& args) {
  if (!is_private_folder(root))
    throw std::system_error(std::make_error_code(std::errc::permission_denied),
                            path_to_utf8(root) + " is not private");
  return start_detached(program, args, program.parent_path());
}

#else

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

NewFile::NewFile(const fs::path& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail_errno("cannot create " + path.string());
  handle_ = fd;
  open_ = true;
  // Whatever the umask, only the owner reads an update's files.
  if (::fchmod(fd, 0600) != 0) fail_errno("cannot protect " + path.string());
}

NewFile::~NewFile() {
  if (open_) ::close(static_cast<int>(handle_));
}

void NewFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail_errno("cannot write " + path_.string());
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void NewFile::commit() {
  const int fd = static_cast<int>(handle_);
  if (::fsync(fd) != 0) fail_errno("cannot flush " + path_.string());
  open_ = false;
  if (::close(fd) != 0) fail_errno("cannot close " + path_.string());
}

void make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail_errno("cannot create " + folder.string());
}

namespace {

bool private_mode(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool is_private_folder(const fs::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && private_mode(st);
}

bool exists_nofollow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool remove_file(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void copy_attributes(const fs::path& from, const fs::path& to) {
  struct stat s {};
  if (::lstat(from.c_str(), &s) != 0) fail_errno("cannot inspect " + from.string());
  if (!S_ISLNK(s.st_mode) && ::chmod(to.c_str(), s.st_mode & 07777) != 0)
    fail_errno("cannot set " + to.string());
  const timespec times[2] = {s.st_atim, s.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    fail_errno("cannot date " + to.string());
}

fs::path executable_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

std::int64_t process_id() {
  return ::getpid();
}

namespace {

// Starts `path` (named `program` to itself) with `args` in its own session, its
// standard streams on the null device, in the folder that `enter` sets.
std::int64_t spawn_detached(const std::string& path, const fs::path& program,
                            const std::vector<std::string>& args,
                            const std::function<void(posix_spawn_file_actions_t*)>& enter) {
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  enter(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own session: it outlives this program and gets none of its terminal's signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start the update helper");
  return pid;
}

}  // namespace

std::int64_t start_detached(const fs::path& program, const std::vector<std::string>& args,
                            const fs::path& folder) {
  return spawn_detached(program.string(), program, args, [&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_addchdir_np(actions, folder.c_str());
  });
}

namespace {

// A descriptor that closes itself.
struct Opened {
  int fd = -1;
  Opened() = default;
  explicit Opened(int d) : fd(d) {}
  Opened(Opened&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Opened& operator=(Opened&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Opened() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void refuse(const fs::path& path, const std::string& why) {
  throw std::system_error(std::make_error_code(std::errc::permission_denied), path.string() + " " + why);
}

// `path`'s last part under the folder `at`, not followed if it is a link, and
// the user's own. Inside a private folder nobody else can reach it to write
// (its permissions come from the installation, group-writable ones included).
Opened open_own(int at, const fs::path& path, int flags) {
  Opened opened(::openat(at, path.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (opened.fd < 0) fail_errno("cannot open " + path.string());
  struct stat st {};
  if (::fstat(opened.fd, &st) != 0) fail_errno("cannot inspect " + path.string());
  if (st.st_uid != ::geteuid()) refuse(path, "is not the user's own");
  return opened;
}

}  // namespace

std::int64_t start_detached_within(const fs::path& root, const fs::path& program,
                                   const std::vector<std::string>& args) {
  const fs::path inside = program.lexically_relative(root);
  if (inside.empty() || *inside.begin() == ".." || program.filename().empty())
    refuse(program, "is not inside " + root.string());
  Opened folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) fail_errno("cannot open " + root.string());
  struct stat st {};
  if (::fstat(folder.fd, &st) != 0) fail_errno("cannot inspect " + root.string());
  if (!private_mode(st)) refuse(root, "is not private");
  fs::path reached = root;
  for (auto part = inside.begin(); std::next(part) != inside.end(); ++part) {
    reached /= *part;
    folder = open_own(folder.fd, reached, O_RDONLY | O_DIRECTORY);
  }
  const Opened file = open_own(folder.fd, program, O_RDONLY);
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) refuse(program, "is not a program");

  // By its name in the folder that was opened and checked, whatever the path
  // leads to by now (and with its own name, which its process takes).
  return spawn_detached("/proc/self/fd/" + std::to_string(folder.fd) + "/" + program.filename().string(),
                        program, args, [&](posix_spawn_file_actions_t* actions) {
                          posix_spawn_file_actions_addfchdir_np(actions, folder.fd);
                        });
}

#endif

}  // namespace lumarch::update::platform
