// Battle windows on a private Xvfb, driven by real X input from xdotool:
// dismissal by key and pointer, Space and Escape, the helm following the
// pointer to another window of the session, and screenshots. Xvfb offers one
// RandR output here, so the two-window case puts both windows on that screen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBackingStore>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <csignal>
#include <functional>

#include "support/frame_likeness.hpp"
#include "support/frame_threads.hpp"
#include "support/session_rig.hpp"
#include "support/x_display.hpp"

using namespace lumarch;
using lumarch::testing::Session;
using Seam = lumarch::testing::SessionSeam;

namespace {

void xdotool(const QStringList& args) {
  ASSERT_EQ(QProcess::execute("xdotool", args), 0) << args.join(' ').toStdString();
}

// Runs the event loop until `done` holds; false if it never does.
bool settle(const std::function<bool()>& done, int limit_ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Shows the session's first window and gives it the keyboard.
void ready(Session& s) {
  BattleWindow& w = s.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  xdotool(
      {"mousemove", QString::number(w.geometry().center().x()), QString::number(w.geometry().center().y())});
  w.activateWindow();
  ASSERT_TRUE(settle([&] { return QApplication::focusWidget() == &w; }));
  Seam::stop_timers(s.c());
  for (BattleWindow* each : s.c().session().windows) each->reset_mouse_exit();
}

void save(BattleWindow& w, const QString& name) {
  const QString dir = LUMARCH_SCREENSHOT_DIR;
  QDir().mkpath(dir);
  ASSERT_TRUE(w.grab().save(dir + "/" + name + ".png"));
}

TEST(RealInput, LetterEndsAFullScreenWatch) {
  Session s(false, "", true);
  s.c().start(false);
  ready(s);
  xdotool({"key", "a"});
  EXPECT_TRUE(settle([&] { return s.c().session().windows.empty(); }));
  EXPECT_FALSE(s.c().launcher()->isVisible());
}

TEST(RealInput, SpacePausesEscapeEndsAndTheLauncherReturns) {
  Session s(false, "", true);
  s.c().start(false);
  ready(s);
  xdotool({"key", "space"});
  ASSERT_TRUE(settle([&] { return s.c().session().paused; }));
  save(s.window(), "watch-paused");
  xdotool({"key", "Escape"});
  EXPECT_TRUE(settle([&] { return s.c().session().windows.empty(); }));
  EXPECT_TRUE(s.c().launcher()->isVisible());
}

TEST(RealInput, PointerMovementEndsOnlyAfterTheGrace) {
  Session s(false, "", true);
  s.c().start(false);
  ready(s);
  const QPoint at = QCursor::pos();
  xdotool({"mousemove", QString::number(at.x() + 40), QString::number(at.y())});
  ASSERT_TRUE(settle([&] { return QCursor::pos() != at; }));
  settle([] { return false; }, 200);
  EXPECT_EQ(s.c().session().windows.size(), 1u) << "inside the 0.7 s grace";
  s.clock.t += 0.7;
  // Measured from where the pointer settled in the grace.
  xdotool({"mousemove", QString::number(at.x() + 45), QString::number(at.y())});
  settle([] { return false; }, 200);
  EXPECT_EQ(s.c().session().windows.size(), 1u) << "5 px past where it settled";
  xdotool({"mousemove", QString::number(at.x() + 51), QString::number(at.y())});
  EXPECT_TRUE(settle([&] { return s.c().session().windows.empty(); }));
}

TEST(RealInput, HelmFollowsThePointerToTheOtherWindow) {
  Session s(true, "", true);
  s.prefs().intensity = {1.0};
  s.c().start(true);
  // A second window of the same session beside the first.
  Seam::add_window(s.c(), new BattleWindow(s.c(), QGuiApplication::primaryScreen(), true));
  BattleWindow& left = s.window(0);
  BattleWindow& right = s.window(1);
  left.setGeometry(20, 40, 600, 400);
  right.setGeometry(660, 40, 600, 400);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&right));
  ready(s);
  save(left, "playable-running");

  const QPoint over_right = right.geometry().center();
  xdotool({"mousemove", QString::number(over_right.x()), QString::number(over_right.y())});
  ASSERT_TRUE(settle([&] { return QCursor::pos() == over_right; }));
  // Keys still go to the left window, which has the focus.
  ASSERT_EQ(QApplication::focusWidget(), &left);
  xdotool({"key", "space"});
  ASSERT_TRUE(settle([&] { return right.arena() && right.arena()->player_id.has_value(); }));
  EXPECT_FALSE(left.arena()->player_id);
  EXPECT_TRUE(settle([&] { return QApplication::focusWidget() == &right; }))
      << "the keyboard follows the helm";
  save(right, "playable-helm");

  // Escape pauses the helm window; the card offers the sound line.
  xdotool({"key", "Escape"});
  ASSERT_TRUE(settle([&] { return s.c().session().paused; }));
  save(right, "playable-paused");
  ASSERT_TRUE(right.mute_rect());
  const QPoint mute = right.mapToGlobal(right.mute_rect()->center().toPoint());
  xdotool({"mousemove", QString::number(mute.x()), QString::number(mute.y()), "click", "1"});
  EXPECT_TRUE(settle([&] { return s.prefs().muted; }));
}

// The window's pixels as the X server holds them, after a paint through Qt's
// own backing store.
QImage on_the_server(BattleWindow& w) {
  w.repaint();
  return w.screen()->grabWindow(w.winId()).toImage();
}

// Drawn in place, a frame goes straight into the backing store's shared image
// that the server is sent; what the server then shows is the copied frame's
// picture, on one thread and two.
TEST(RealWindow, FramesDrawnInPlaceReachTheServerAsTheCopiedFramesPictures) {
  Session s(false, "", true);
  s.c().start(true);
  ready(s);
  BattleWindow& w = s.window();
  lumarch::testing::FrameThreads frame_threads(1);
  for (int threads : {1, 2}) {
    frame_threads.use(threads);
    for (double intensity : {0.15, 0.5, 0.85, 1.0}) {
      SCOPED_TRACE(::testing::Message() << intensity << " on " << threads << " thread(s)");
      s.prefs().intensity = {intensity};
      Seam::set_copy_frames(w, false);
      const QImage in_place = on_the_server(w);
      ASSERT_TRUE(w.drew_in_place()) << "the xcb backing store is an image the frame is drawn into";
      if (threads == 2 && intensity == 0.85) {
        QDir().mkpath(LUMARCH_SCREENSHOT_DIR);
        EXPECT_TRUE(
            in_place.save(QStringLiteral(LUMARCH_SCREENSHOT_DIR "/watch-in-place-on-the-server.png")));
      }
      EXPECT_FALSE(w.surface());
      Seam::set_copy_frames(w, true);
      const QImage copied = on_the_server(w);
      const lumarch::testing::Likeness l = lumarch::testing::likeness(in_place, copied);
      EXPECT_EQ(l.pixels, 1280 * 720);
      EXPECT_TRUE(lumarch::testing::alike(l)) << l.beyond << " pixels beyond, worst " << l.worst;
      if (intensity == 1.0) {
        EXPECT_GT(l.lit, 2000) << "a battle is on the server's screen";
      }
    }
  }

  // The backing store keeps its pixels between paints: frame after frame in
  // place, each clearing only what the last one drew, leave nothing behind.
  Seam::set_copy_frames(w, false);
  s.prefs().intensity = {0.85};
  for (int f = 0; f < 120; ++f) {
    w.arena()->step(STEP);
    w.arena()->step(STEP);
    w.repaint();
    ASSERT_TRUE(w.drew_in_place());
    if (f > 0) {
      ASSERT_TRUE(Seam::drawn(w).holds_last_frame()) << "the backing store holds the last frame";
    }
  }
  const QImage kept = w.screen()->grabWindow(w.winId()).toImage();
  Seam::set_copy_frames(w, true);
  const lumarch::testing::Likeness l = lumarch::testing::likeness(kept, on_the_server(w));
  EXPECT_TRUE(lumarch::testing::alike(l)) << l.beyond << " pixels beyond, worst " << l.worst;
}

// The backing store's own pixels: the frames drawn into it.
QImage in_the_backing_store(BattleWindow& w) {
  QPaintDevice* device = w.backingStore()->paintDevice();
  if (!device || device->devType() != QInternal::Image) return {};
  return static_cast<QImage*>(device)->copy();
}

// Frames asked for as the session's ticks ask: each paint is for the part of
// the window the last frame drew, and the rest of what a frame changes is sent
// after it. However far the battle moves between two frames, the X server
// holds each frame just as it was drawn, and is sent less than the window.
TEST(RealWindow, OnlyWhatEachFrameChangesIsSentAndTheServerHoldsEveryFrame) {
  Session s(false, "", true);
  s.c().start(true);
  ready(s);
  BattleWindow& w = s.window();
  s.prefs().intensity = {0.85};
  // Without its stars the battle lights a part of this small window, and the
  // paints are for that alone (with the stars strewn over all of it, sending
  // the whole window costs the server less).
  w.arena()->stars.clear();
  lumarch::testing::FrameThreads frame_threads(1);
  const double window_area = double(w.width()) * w.height();
  int partial = 0;
  for (int f = 0; f < 60; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    // Every tenth frame the battle leaps ahead: most of what it draws then
    // lies beyond where the last frame drew. On two threads half the time.
    const bool leap = f % 10 == 9;
    frame_threads.use(f < 30 ? 1 : 2);
    for (int i = 0; i < (leap ? 120 : 2); ++i) w.arena()->step(STEP);
    // A grab draws a frame into an image of its own: the next one in the
    // backing store clears it whole, all of which the server must be sent.
    if (f == 24) (void)w.grab();
    const QRegion asked = Seam::next_region(w);
    double asked_area = 0;
    for (const QRect& r : asked) asked_area += double(r.width()) * r.height();
    // (A 4K screen's paints are for a third of it: bench/live_frames.sh.)
    partial += !asked.isEmpty() && asked_area < 0.75 * window_area;
    // Once, as the battle leaps, the paint is for a corner only, as when a
    // little of the window is exposed: all else the frame changes, what it
    // clears included, is sent after it.
    if (f == 19) {
      w.update(QRect(0, 0, 8, 8));
    } else {
      w.request_frame();
    }
    // The paint, then the rest sent after it.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(w.drew_in_place());
    if (leap || f % 10 == 5 || f == 59) {
      const QImage server = w.screen()->grabWindow(w.winId()).toImage();
      const lumarch::testing::Likeness l = lumarch::testing::likeness(server, in_the_backing_store(w));
      ASSERT_EQ(l.pixels, 1280 * 720);
      EXPECT_EQ(l.worst, 0) << l.beyond << " pixels beyond 8/255 are not what was drawn";
      EXPECT_GT(l.lit, 2000) << "a battle is on the server's screen";
    }
  }
  EXPECT_GE(partial, 50) << "the paints were for parts of the window";
}

TEST(RealInput, WatchScreenshots) {
  Session s(false, "", true);
  s.prefs().intensity = {1.0};
  s.c().start(true);
  ready(s);
  save(s.window(), "watch-running");
}

}  // namespace

int main(int argc, char** argv) {
  namespace x = lumarch::testing::x;
  x::start_xvfb(1280, 720);
  if (x::display.isEmpty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  qputenv("DISPLAY", x::display.toUtf8());
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_LOGGING_RULES", "qt.core.qobject.connect.warning=false");
  int status;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  x::stop_xvfb();
  return status;
}
