/*
 * Reads control files and creates new files and folders through POSIX calls, reporting a failed
 * call as std::system_error with its errno. A NewFile holds its descriptor from construction until
 * commit or destruction, so writing and setting permissions have to come before commit.
 * Destruction without a commit closes the descriptor but leaves the partly written file on disk.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/utf8_text.hpp"
#include "update/update_files.hpp"

namespace fs = std::filesystem;

namespace lumarch::update {

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::string read_text(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  const auto too_large = [&] {
    return std::runtime_error(path_to_utf8(path) + " is larger than a control file can be");
  };
  const auto failure = [&](int error) {
    return std::system_error(error, std::generic_category(), "cannot read " + path_to_utf8(path));
  };
  // Non-blocking: opening a named pipe for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw failure(errno);
  // Closes the descriptor on every way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Kind and size are taken from the open descriptor, not the path, so they describe the very file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) throw failure(errno);
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path_to_utf8(path) + " is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) throw too_large();
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failure(errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) throw too_large();  // grew while read
  }
  return text;
}

// A path that cannot be examined, such as a missing one, gives false rather than an error.
bool is_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

NewFile::NewFile(const fs::path& path) : path_(path) {
  // With O_CREAT, O_EXCL refuses any existing name, even a link whose target is missing.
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
  // A write may take only part of the data, so the pointer and the remaining size move on by what
  // was accepted until nothing is left.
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
  // Cleared before the close, so that the destructor cannot close the same number again after a
  // failure; by then it could belong to another file. If the flush throws instead, the flag is
  // still set and the destructor closes the file.
  open_ = false;
  if (::close(fd) != 0) fail_errno("cannot close " + path_.string());
}

// fchmod is not subject to the umask, so exactly 0755 or 0644 replaces the 0600 set at creation.
void NewFile::set_executable(bool executable) {
  if (::fchmod(static_cast<int>(handle_), executable ? 0755 : 0644) != 0)
    fail_errno("cannot set permissions of " + path_to_utf8(path_));
}

void make_fresh_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) fail_errno("cannot create " + path_to_utf8(folder));
}

}  // namespace lumarch::update
