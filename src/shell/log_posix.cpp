/*
 * Opens the log first and then checks the open descriptor rather than the path, so the file
 * examined is the file written.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/log_file.hpp"

namespace lumarch {

std::FILE* open_log_file(const std::filesystem::path& path, std::size_t& size) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Setting the flags to O_APPEND alone also clears O_NONBLOCK, which was needed only for the
  // open.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      ::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "ab");
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  size = static_cast<std::size_t>(st.st_size);
  return file;
}

}  // namespace lumarch
