// A private X server for tests that use the built programs as a person would:
// Xvfb started once per test program, xdotool for real input and window
// searches, xwd for screenshots.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace lumarch::testing::x {

inline pid_t xvfb_pid = 0;
inline QString display;  // ":N"

// `screens` X screens of width × height at 24 bits (at `dpi` dots per inch when
// one is given); the display lands in `display`.
inline void start_xvfb(int width, int height, int screens = 1, int dpi = 0) {
  int fds[2];
  if (pipe(fds) != 0) return;
  xvfb_pid = fork();
  if (xvfb_pid == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-noreset", "-nolisten", "tcp"};
    if (dpi > 0) args.insert(args.end(), {"-dpi", std::to_string(dpi)});
    for (int i = 0; i < screens; ++i) args.insert(args.end(), {"-screen", std::to_string(i), size});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) display = QString(":") + QString::fromStdString(number);
}

inline void stop_xvfb() {
  if (xvfb_pid > 0) {
    kill(xvfb_pid, SIGTERM);
    waitpid(xvfb_pid, nullptr, 0);
    xvfb_pid = 0;
  }
}

inline bool wait_until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QThread::msleep(50);
  }
  return true;
}

inline QString x_tool(const QString& program, const QStringList& args, int screen = 0) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display + "." + QString::number(screen));
  p.setProcessEnvironment(env);
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline void xdotool(const QStringList& args) {
  x_tool("xdotool", args);
}

// Visible windows whose title matches (xdotool searches every screen).
inline int visible_windows(const QString& title) {
  const QString out = x_tool("xdotool", {"search", "--onlyvisible", "--name", title});
  if (out.isEmpty()) return 0;
  QStringList ids = out.split('\n');
  ids.removeDuplicates();
  return static_cast<int>(ids.size());
}

// Xvfb runs no window manager, so the test gives the new window the keyboard
// as a desktop's window manager would.
inline void focus(const QString& title) {
  const QString id = x_tool("xdotool", {"search", "--onlyvisible", "--name", title}).split('\n').value(0);
  xdotool({"windowfocus", "--sync", id});
}

// Where the first shown window titled `title` is on the screen; empty when there is none.
inline QRect window_area(const QString& title) {
  const QString id = x_tool("xdotool", {"search", "--onlyvisible", "--name", title}).split('\n').value(0);
  if (id.isEmpty()) return {};
  int values[4] = {0, 0, 0, 0};
  const char* const names[4] = {"X", "Y", "WIDTH", "HEIGHT"};
  for (const QString& line : x_tool("xdotool", {"getwindowgeometry", "--shell", id}).split('\n'))
    for (int i = 0; i < 4; ++i)
      if (line.startsWith(QString(names[i]) + "=")) values[i] = line.section('=', 1).toInt();
  return QRect(values[0], values[1], values[2], values[3]);
}

// The whole X screen as xwd sees it (ZPixmap, TrueColor, 24 or 32 bits per pixel).
inline QImage screenshot(int screen) {
  QProcess p;
  p.start("xwd", {"-root", "-silent", "-display", display + "." + QString::number(screen)});
  p.waitForFinished(10000);
  const QByteArray data = p.readAllStandardOutput();
  auto field = [&](int i) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.constData()) + 4 * i;
    return static_cast<quint32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  };
  if (data.size() < 100) return {};
  const quint32 header = field(0), width = field(4), height = field(5), byte_order = field(7),
                bits = field(11), stride = field(12), colours = field(19);
  const qsizetype start = header + 12 * colours;
  const quint32 bytes = bits / 8;  // 4, or 3 on servers that pack 24-bit pixels
  if ((bits != 32 && bits != 24) || data.size() < start + static_cast<qsizetype>(stride) * height) return {};
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  for (quint32 y = 0; y < height; ++y)
    for (quint32 x = 0; x < width; ++x) {
      const auto* px =
          reinterpret_cast<const unsigned char*>(data.constData()) + start + y * stride + bytes * x;
      quint32 v = 0;
      for (quint32 i = 0; i < bytes; ++i)
        v |= static_cast<quint32>(px[byte_order ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
      image.setPixel(static_cast<int>(x), static_cast<int>(y), v | 0xff000000u);
    }
  return image;
}

// Kept for a person to look at, in the test build's screenshots folder.
inline void keep(const QImage& image, const QString& name) {
  QDir().mkpath(LUMARCH_SCREENSHOT_DIR);
  image.save(QString(LUMARCH_SCREENSHOT_DIR) + "/" + name + ".png");
}

// Mean brightness (0-255), the share of pixels that are not near black, and the
// share brighter than a paused battle can be (28 % of full intensity stays below 80).
struct Light {
  double mean = 0, lit = 0, bright = 0;
};
inline Light light(const QImage& image) {
  Light l;
  if (image.isNull()) return l;
  double sum = 0, lit = 0, bright = 0, n = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb p = image.pixel(x, y);
      const int v = std::max({qRed(p), qGreen(p), qBlue(p)});
      sum += v;
      lit += v > 24;
      bright += v > 80;
      ++n;
    }
  return {sum / n, lit / n, bright / n};
}

}  // namespace lumarch::testing::x
