/*
 * Answers questions about files and the running process with POSIX calls, and starts the update
 * helper as a process of its own. Both start functions end in spawn_detached and differ in how
 * they name the program and its working folder: start_detached hands over plain paths, while
 * start_detached_within walks down from a private root one descriptor at a time and launches
 * through the last folder it opened. Where a failure throws, it is a std::system_error, with
 * permission_denied for a failed ownership or privacy check.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>

#include "update/client_platform.hpp"

extern char** environ;

#include "base/utf8_text.hpp"
#include "update/update_files.hpp"

namespace fs = std::filesystem;

namespace lumarch::update::platform {

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

const char* const HELPER_PROGRAM = "Lumarch-Update";

std::pair<std::string, std::string> system_and_machine() {
  // If uname fails, both strings stay empty and platform_id reports an unsupported computer.
  utsname u{};
  if (::uname(&u) != 0) return {};
  std::string machine = u.machine;
  std::transform(machine.begin(), machine.end(), machine.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return {u.sysname == std::string("Linux") ? "linux" : "", machine};
}

void make_private_folder(const fs::path& folder) {
  // EEXIST is accepted whatever stands there, a file or a link included, and an existing folder
  // keeps its mode; updates_folder checks both afterwards.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail_errno("cannot create " + folder.string());
}

namespace {

bool private_mode(const struct stat& st) {
  // The mask 077 covers group and others: 0700 passes, while 0750 leaves 050 and is refused.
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
  // chmod would follow a link and change its target, so links skip it. The mask 07777 drops the
  // file type bits and keeps the set-id and sticky bits.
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
  // argv points into the strings of `words`, so `words` must not grow or change from here until
  // posix_spawn has returned.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  enter(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A blocked-signal mask survives exec, so without this empty one the helper would start with
  // whatever the calling thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own session: it outlives this program and gets none of its terminal's signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno, hence rc and not fail_errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start the update helper");
  return pid;
}

}  // namespace

std::int64_t start_detached(const fs::path& program, const std::vector<std::string>& args,
                            const fs::path& folder) {
  return spawn_detached(program.string(), program, args, [&](posix_spawn_file_actions_t* actions) {
    // The child changes folder before it executes, so a relative `program` would be looked up from
    // `folder`.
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
  // The swap leaves the old descriptor in the source, whose destructor closes it. In
  // start_detached_within the parent folder is thus closed only after its child has been opened
  // through it.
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
  // O_NOFOLLOW guards only the last part of a path, so just the file name is opened, relative to
  // `at`; the full path serves the messages.
  Opened opened(::openat(at, path.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (opened.fd < 0) fail_errno("cannot open " + path.string());
  struct stat st {};
  // fstat asks about the very object that was opened, so a rename in between cannot change the
  // answer.
  if (::fstat(opened.fd, &st) != 0) fail_errno("cannot inspect " + path.string());
  if (st.st_uid != ::geteuid()) refuse(path, "is not the user's own");
  return opened;
}

}  // namespace

std::int64_t start_detached_within(const fs::path& root, const fs::path& program,
                                   const std::vector<std::string>& args) {
  // This compares text only, without touching the disk: for root /s/updates, /s/updates/job-1/x
  // gives job-1/x, while /s/other/x gives ../other/x and is refused.
  const fs::path inside = program.lexically_relative(root);
  if (inside.empty() || *inside.begin() == ".." || program.filename().empty())
    refuse(program, "is not inside " + root.string());
  Opened folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.fd < 0) fail_errno("cannot open " + root.string());
  struct stat st {};
  if (::fstat(folder.fd, &st) != 0) fail_errno("cannot inspect " + root.string());
  if (!private_mode(st)) refuse(root, "is not private");
  fs::path reached = root;
  // The loop stops before the last part: for job-1/helper/prog it opens job-1, then helper, and
  // leaves prog to the open below.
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
                          // The child inherits the descriptor and needs it both for this step and
                          // for the /proc/self/fd path; O_CLOEXEC closes its copy only once the
                          // exec succeeds.
                          posix_spawn_file_actions_addfchdir_np(actions, folder.fd);
                        });
}

}  // namespace lumarch::update::platform
