// A small program that the shell tests run as a separate process:
//   save-loop PATH    save preferences to PATH over and over until killed
//   request PATH      ask a running instance to show its preferences; exit 0 when delivered
//   hold-lock PATH    take the instance lock for PATH, print "locked", then sleep until killed
//   serve PATH        listen for activation requests for PATH: print "listening" (or the
//                     error and exit 1), then "shown" for each request, until killed
#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstring>

#include "shell/instance.hpp"
#include "shell/settings.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path path = argv[2];
  if (std::strcmp(argv[1], "save-loop") == 0) {
    lumarch::Settings settings(path);
    lumarch::Preferences a, b;
    b.display = "screen:\xc3\x84rger|\xe2\x98\x83";
    b.idle_seconds = 7200;
    b.intensity = {0.3};
    for (unsigned long i = 0;; ++i) settings.save(i % 2 ? a : b);
  }
  if (std::strcmp(argv[1], "request") == 0) {
    QCoreApplication app(argc, argv);
    return lumarch::request_settings(path) ? 0 : 1;
  }
  if (std::strcmp(argv[1], "serve") == 0) {
    QCoreApplication app(argc, argv);
    try {
      lumarch::ActivationServer server(path, [] {
        std::puts("shown");
        std::fflush(stdout);
      });
      std::puts("listening");
      std::fflush(stdout);
      return app.exec();
    } catch (const std::exception& e) {
      std::puts(e.what());
      return 1;
    }
  }
  if (std::strcmp(argv[1], "hold-lock") == 0) {
    auto lock = lumarch::take_instance_lock(path);
    std::puts(lock ? "locked" : "busy");
    std::fflush(stdout);
    if (!lock) return 1;
    for (;;) QThread::sleep(1);
  }
  return 2;
}
