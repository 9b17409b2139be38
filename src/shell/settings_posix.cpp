/*
 * Finds the configuration folder from the environment and reads the preferences file with POSIX
 * calls. The reader checks the path's type before opening it and again on the open descriptor,
 * then reads up to the size limit; failures come back as a ReadResult with a message, not as
 * exceptions.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/utf8_text.hpp"
#include "shell/settings_platform.hpp"

namespace fs = std::filesystem;

namespace lumarch::settings_platform {

fs::path config_base() {
  const auto xdg = environment_utf8("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as it would make the folder depend on the working
  // directory.
  if (xdg && !xdg->empty() && path_from_utf8(*xdg).is_absolute()) return path_from_utf8(*xdg);
  const auto home = environment_utf8("HOME");
  return (home ? path_from_utf8(*home) : fs::path(".")) / ".config";
}

ReadResult read_preferences_file(const fs::path& path, std::string& text, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the file can't exist either.
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
    error = std::system_category().message(errno);
    return ReadResult::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path_to_utf8(path) + " is not a regular file";
    return ReadResult::Failed;
  }
  // O_NONBLOCK keeps open() from waiting if a named pipe has taken the file's place since the stat
  // above.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::system_category().message(errno);
    return ReadResult::Failed;
  }
  int read_error = 0;
  bool too_large = false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    read_error = errno ? errno : EINVAL;  // swapped for something else since the check
  } else if (static_cast<std::uintmax_t>(st.st_size) > MAX_PREFERENCES_BYTES) {
    too_large = true;
  } else {
    char buffer[65536];
    while (!too_large) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) read_error = errno;
      if (n <= 0) break;
      // Appends without clearing, so the caller must pass an empty string; after a failure it may
      // hold part of the file.
      text.append(buffer, static_cast<std::size_t>(n));
      too_large = text.size() > MAX_PREFERENCES_BYTES;  // grew while read
    }
  }
  ::close(fd);
  if (too_large) {
    error = TOO_LARGE;
    return ReadResult::Failed;
  }
  if (read_error) {
    error = std::system_category().message(read_error);
    return ReadResult::Failed;
  }
  return ReadResult::Text;
}

}  // namespace lumarch::settings_platform
