// A battle drawn into a window that another X client owns, as a screen-saver
// host lends one: on a private Xvfb, the host is a plain window made over a
// connection of its own. The battle fills it, follows its size, and says when
// it is gone; a window that does not exist is refused.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "battle/arena.hpp"
#include "shell/host_window.hpp"
#include "shell/hosted_battle.hpp"
#include "support/host_window.hpp"
#include "support/x_display.hpp"

using namespace lumarch;
namespace x = lumarch::testing::x;
using lumarch::testing::HostWindow;

namespace {

bool settle(const std::function<bool()>& done, int limit_ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QImage host_area(const QRect& area) {
  return x::screenshot(0).copy(area);
}

TEST(HostedBattle, FillsTheHostsWindowFollowsItsSizeAndEndsWithIt) {
  HostWindow host(100, 80, 480, 270);
  ASSERT_TRUE(settle([&] { return host_window_size(host.id()).has_value(); }));

  HostedBattle battle(host.id(), 60, 1.0, 417);
  ASSERT_TRUE(battle.attach());
  EXPECT_EQ(battle.size(), QSize(480, 270));
  QElapsedTimer run;
  run.start();
  settle([&] { return run.elapsed() > 1500; }, 3000);

  const QImage inside = host_area(QRect(100, 80, 480, 270));
  x::keep(inside, "hosted_battle_480x270");
  const x::Light light = x::light(inside);
  EXPECT_GT(light.lit, 0.01) << "the host's window shows no battle";
  // Nothing is drawn outside the host's window.
  EXPECT_LT(x::light(host_area(QRect(600, 80, 200, 270))).lit, 0.001);

  host.resize(320, 200);
  ASSERT_TRUE(settle([&] { return battle.size() == QSize(320, 200); }, 2000));
  run.restart();
  settle([&] { return run.elapsed() > 500; }, 1000);
  const QImage smaller = host_area(QRect(100, 80, 320, 200));
  x::keep(smaller, "hosted_battle_320x200");
  EXPECT_GT(x::light(smaller).lit, 0.01);

  QSignalSpy gone(&battle, &HostedBattle::host_gone);
  host.destroy();
  EXPECT_TRUE(settle([&] { return gone.count() == 1; }, 2000));
}

TEST(HostedBattle, AWindowThatDoesNotExistIsRefused) {
  HostWindow host(0, 0, 64, 64);
  const std::uint64_t id = host.id();
  host.destroy();
  ASSERT_TRUE(settle([&] { return !host_window_size(id).has_value(); }));
  for (std::uint64_t window : {id, std::uint64_t{0}, std::uint64_t{0x1'0000'0000}}) {
    HostedBattle battle(window, 60, 1.0);
    EXPECT_FALSE(battle.attach()) << window;
  }
}

}  // namespace

int main(int argc, char** argv) {
  x::start_xvfb(1024, 600);
  if (x::display.isEmpty()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  qputenv("DISPLAY", x::display.toUtf8());
  qputenv("QT_QPA_PLATFORM", "xcb");
  int status;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  x::stop_xvfb();
  return status;
}
