/*
 * Writes a file through a temporary one using POSIX calls. The order carries the guarantee:
 * create, write, sync, close, rename, then sync the folder. A failure after creation goes through
 * one lambda that removes the temporary file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/whole_file.hpp"

namespace fs = std::filesystem;

namespace lumarch {

namespace {

bool write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal may interrupt the call before a byte is written; that is no failure, so the same
    // piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<WholeFileFailure> write_file_whole(const fs::path& path, const std::string& bytes,
                                                 const WholeFileOptions& options) {
  const mode_t mode = options.owner_only ? 0600 : 0666;
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = whole_file_detail::temporary_path(path, options);
    // A fixed name is never reused: what is there may be someone else's (a link, another owner).
    if (!options.temporary.empty() && ::unlink(temporary.c_str()) != 0 && errno != ENOENT) break;
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Only a random name that is already taken is worth another attempt.
    if (fd < 0 && (errno != EEXIST || !options.temporary.empty())) break;
  }
  if (fd < 0) return WholeFileFailure{false, errno, std::strerror(errno)};
  // The umask can only take bits away from the mode given to open(), so fchmod() sets exactly
  // 0600.
  bool ok = !options.owner_only || ::fchmod(fd, 0600) == 0;
  // The chain stops at its first failure, so errno below belongs to that step.
  ok = ok && write_all(fd, bytes) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // The code comes in by value, read before unlink() can overwrite errno.
  const auto failed = [&](bool written, int code) {
    ::unlink(temporary.c_str());
    return WholeFileFailure{written, code, std::strerror(code)};
  };
  if (!ok) return failed(false, error);
  if (options.temporary_written) options.temporary_written();
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(true, errno);
  // The rename itself survives a power cut once the folder is on disk.
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // The target is already replaced here, so a folder that cannot be opened does not turn the
  // result into a failure.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace lumarch
