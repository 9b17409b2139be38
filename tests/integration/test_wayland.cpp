// The battle under a real Wayland compositor: weston's headless back end with
// its pixman renderer, the program on Qt's Wayland platform plug-in, and the
// compositor's own screenshot of what it composited. The desktop behind the
// window is painted magenta, so a pixel the window presents with less than
// full alpha lets it show through where the compositor blends; where it copies,
// the output keeps that alpha, which the screenshot shows too.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <fstream>

namespace {

class Weston {
 public:
  Weston() {
    runtime_.setAutoRemove(true);
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    std::ofstream(dir("weston.ini")) << "[core]\nidle-time=0\n[shell]\nbackground-color=0xffff00ff\n"
                                        "panel-position=none\nlocking=false\n";
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_RUNTIME_DIR", runtime_.path());
    env_.insert("WAYLAND_DISPLAY", "lumarch-test");
    compositor_.setProcessEnvironment(env_);
    compositor_.setProcessChannelMode(QProcess::MergedChannels);
    compositor_.setStandardOutputFile(QString::fromStdString(dir("weston.log")));
    compositor_.start(
        "weston", {"--backend=headless-backend.so", "--use-pixman", "--socket=lumarch-test", "--width=640",
                   "--height=480", "--debug", "--config=" + QString::fromStdString(dir("weston.ini"))});
    compositor_.waitForStarted();
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(runtime_.path() + "/lumarch-test") && t.elapsed() < 20000) QThread::msleep(50);
  }
  ~Weston() {
    compositor_.terminate();
    if (!compositor_.waitForFinished(5000)) compositor_.kill();
  }
  bool ready() const { return QFile::exists(runtime_.path() + "/lumarch-test"); }
  std::string dir(const char* name) const { return (runtime_.path() + "/" + name).toStdString(); }
  const QProcessEnvironment& env() const { return env_; }

  // What the compositor shows now, from its own screenshot.
  QImage screenshot() const {
    QTemporaryDir out;
    QProcess shooter;
    shooter.setProcessEnvironment(env_);
    shooter.setWorkingDirectory(out.path());
    shooter.start("weston-screenshooter", {});
    shooter.waitForFinished(20000);
    const QStringList shots = QDir(out.path()).entryList({"*.png"});
    return shots.isEmpty() ? QImage() : QImage(out.path() + "/" + shots.first());
  }

 private:
  QTemporaryDir runtime_;
  QProcessEnvironment env_;
  QProcess compositor_;
};

struct Count {
  double magenta = 0, lit = 0, light = 0, translucent = 0;
};

Count count(const QImage& image) {
  Count c;
  double n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      // The desktop's magenta (255, 0, 255), whole or mostly: brighter and purer than any
      // magenta the battle draws.
      c.magenta += qRed(p) > 200 && qBlue(p) > 200 && qGreen(p) < 60;
      c.lit += std::max({qRed(p), qGreen(p), qBlue(p)}) > 40;
      // Light in every channel: the battle draws on black, and only a few highlights are this light.
      c.light += std::min({qRed(p), qGreen(p), qBlue(p)}) > 150;
      // The compositor's output keeps the alpha of what the window presented.
      c.translucent += qAlpha(p) < 255;
      ++n;
    }
  c.magenta /= n;
  c.lit /= n;
  c.light /= n;
  c.translucent /= n;
  return c;
}

}  // namespace

TEST(Wayland, TheBattleWindowIsOpaqueUnderAWaylandCompositor) {
  Weston weston;
  ASSERT_TRUE(weston.ready()) << "weston did not start";
  // The desktop shell paints its background a moment after the compositor starts.
  QElapsedTimer started;
  started.start();
  double desktop = 0;
  while (started.elapsed() < 20000 && (desktop = count(weston.screenshot()).magenta) < 0.9)
    QThread::msleep(200);
  ASSERT_GT(desktop, 0.9) << "the empty desktop is magenta";

  for (const QStringList& args : {QStringList{"--watch"}, QStringList{"--windowed"}}) {
    QTemporaryDir config;
    QProcessEnvironment env = weston.env();
    env.insert("QT_QPA_PLATFORM", "wayland");
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert("SDL_AUDIODRIVER", "dummy");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(LUMARCH_WATCH_EXE, args);
    ASSERT_TRUE(program.waitForStarted());

    // Wait for the battle to be on screen, then look at several frames.
    QElapsedTimer t;
    t.start();
    Count seen;
    while (t.elapsed() < 30000 && (seen = count(weston.screenshot())).lit < 0.01) QThread::msleep(200);
    ASSERT_GE(seen.lit, 0.01) << args.join(" ").toStdString() << ": no battle on screen";
    QThread::msleep(1500);
    const QImage shot = weston.screenshot();
    shot.save(QString::fromStdString(std::string(LUMARCH_SCREENSHOT_DIR) + "/wayland" +
                                     args.first().toStdString() + ".png"));
    const Count c = count(shot);
    if (args.first() == "--watch") {
      // Full screen: nothing of the desktop may show anywhere.
      EXPECT_LT(c.magenta, 0.001) << "the desktop shows through the battle";
      EXPECT_LT(c.light, 0.01) << "the battle is not on black";
      EXPECT_EQ(c.translucent, 0) << "every pixel presented is opaque";
    } else {
      // A window: the desktop shows around it, never through it.
      QRect window;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const QRgb p = shot.pixel(x, y);
          if (!(qRed(p) > 200 && qBlue(p) > 200 && qGreen(p) < 60)) window |= QRect(x, y, 1, 1);
        }
      ASSERT_TRUE(window.isValid());
      // Below the title bar that Qt draws itself.
      const Count inside = count(shot.copy(window.adjusted(8, 48, -8, -8)));
      EXPECT_LT(inside.magenta, 0.001) << "the desktop shows through the window";
      EXPECT_LT(inside.light, 0.01) << "the battle is not on black";
      EXPECT_EQ(inside.translucent, 0) << "every pixel presented is opaque";
    }
    program.terminate();
    if (!program.waitForFinished(5000)) program.kill();
  }
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  QDir().mkpath(LUMARCH_SCREENSHOT_DIR);
  return RUN_ALL_TESTS();
}
