// From a program's start to its first lit pixel on an X screen: starts the
// command given, then reads the screen until some pixel is no longer black,
// and prints the milliseconds between. The screen is read one row in every
// ROW_STEP (an X request each, all sent before the first answer is awaited),
// which sees a battle's first frame at once and asks the X server for little
// while the program draws.
//
// usage: first_pixel [--timeout SECONDS] -- PROGRAM [ARGUMENTS...]
//   on the display DISPLAY names; status 0 and the milliseconds on standard
//   output, or status 1 when nothing was lit in time.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int ROW_STEP = 16;
constexpr int LIT = 16;  // a channel above this is lit (the black backdrop is 0)

// Whether any of the rows now on the screen holds a lit pixel.
bool lit(xcb_connection_t* x, const xcb_screen_t* screen) {
  std::vector<xcb_get_image_cookie_t> rows;
  for (int y = ROW_STEP / 2; y < screen->height_in_pixels; y += ROW_STEP)
    rows.push_back(xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, static_cast<std::int16_t>(y),
                                 screen->width_in_pixels, 1, ~0u));
  bool found = false;
  for (const xcb_get_image_cookie_t& row : rows) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(x, row, nullptr);
    if (!reply) continue;
    // 24-bit screens come as 32 bits a pixel: blue, green, red, unused.
    const std::uint8_t* p = xcb_get_image_data(reply);
    const int bytes = xcb_get_image_data_length(reply);
    for (int i = 0; !found && i + 3 < bytes; i += 4) found = p[i] > LIT || p[i + 1] > LIT || p[i + 2] > LIT;
    std::free(reply);
  }
  return found;
}

int usage() {
  std::fprintf(stderr, "usage: first_pixel [--timeout SECONDS] -- PROGRAM [ARGUMENTS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double timeout = 10;
  int first = 1;
  for (; first < argc; ++first) {
    const std::string arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (arg == "--timeout" && first + 1 < argc) {
      timeout = std::atof(argv[++first]);
    } else {
      return usage();
    }
  }
  if (first >= argc) return usage();
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x)) {
    std::fprintf(stderr, "first_pixel: cannot open the display\n");
    return 2;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  if (lit(x, screen)) {
    std::fprintf(stderr, "first_pixel: the screen is lit before the program starts\n");
    return 2;
  }

  const auto started = std::chrono::steady_clock::now();
  pid_t program = 0;
  if (posix_spawn(&program, argv[first], nullptr, nullptr, argv + first, environ) != 0) {
    std::fprintf(stderr, "first_pixel: cannot start %s: %s\n", argv[first], std::strerror(errno));
    return 2;
  }
  int status = 1;
  for (;;) {
    const bool seen = lit(x, screen);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (seen) {
      std::printf("%.1f\n", ms);
      status = 0;
      break;
    }
    if (ms > timeout * 1000 || waitpid(program, nullptr, WNOHANG) == program) break;
    usleep(1000);
  }
  if (status != 0) std::fprintf(stderr, "first_pixel: nothing lit within %g s\n", timeout);
  kill(program, SIGTERM);
  waitpid(program, nullptr, 0);
  xcb_disconnect(x);
  return status;
}
