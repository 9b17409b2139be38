#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "shell/main_platform.hpp"

namespace lumarch {

// SIGTERM, SIGINT and SIGHUP (a log-out, a shutdown, Ctrl+C) end the program
// the way "Quit" does, in every state: the handler only writes a byte, which
// the event loop reads and answers with a quit.
namespace {

int stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void catch_stop_signals() {
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void answer_stop_signals(QObject* owner, std::function<void()> answer) {
  if (stop_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(stop_pipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [answer = std::move(answer)] {
    char bytes[16];
    while (::read(stop_pipe[0], bytes, sizeof bytes) > 0) {
    }
    answer();
  });
}

void reach_parent_console() {}

std::string folder_write_problem(const std::filesystem::path& folder) {
  if (::access(folder.c_str(), W_OK) != 0) {
    switch (errno) {
      case EROFS: return "the disk is read-only";
      case EACCES:
      case EPERM: return "you may not write in it";
      case ENOENT:
      case ENOTDIR: return "it cannot be made there";
      default: return std::strerror(errno);
    }
  }
  return {};
}

void print_text(std::FILE* stream, const std::string& utf8) {
  std::fputs(utf8.c_str(), stream);
}

}  // namespace lumarch
