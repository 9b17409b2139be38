// The launcher's window within the screen it opens on, at the sizes where
// 690×760 does and does not fit.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "support/launcher_rig.hpp"

using namespace lumarch;
using namespace lumarch::testing;

TEST(LauncherSize, TheWindowAndItsFrameTakeWhatTheScreenLeaves) {
  const QSize frame(16, 40);
  const struct {
    QRect area;
    QSize outer;
  } cases[] = {
      {QRect(0, 0, 1920, 1040), QSize(706, 800)},  // room to spare: its own size
      {QRect(0, 0, 1366, 728), QSize(706, 728)},   // 1366×768 above a 40 px taskbar
      {QRect(0, 0, 1280, 693), QSize(706, 693)},   // 1920×1080 at 144 dpi, its taskbar too
      {QRect(0, 0, 640, 480), QSize(640, 480)},    // smaller than the window's own least size
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_frame_size(c.area, frame), c.outer) << c.area.height();
}

// Shown on each screen, it opens within that screen's area: a 1366×768 laptop
// panel has room for it, a 1920×1080 screen at 144 dpi (1280×720 for windows)
// has not, and there it is made smaller (the page scrolls).
TEST_F(LauncherTest, TheWindowOpensWithinTheScreenItIsShownOn) {
  for (QScreen* on : QGuiApplication::screens()) {
    SCOPED_TRACE(on->name().toStdString());
    Launcher& l = open(true);
    l.setScreen(on);
    l.move(on->geometry().topLeft());
    l.show();
    const QRect area = on->availableGeometry();
    EXPECT_TRUE(area.contains(l.frameGeometry())) << area.height() << " " << l.frameGeometry().height();
    const int frame = l.frameGeometry().height() - l.height();
    if (area.height() >= 760 + frame) {
      EXPECT_EQ(l.size(), QSize(690, 760));
    } else {
      // As tall as the area lets it be, and no least size holds it taller.
      EXPECT_EQ(l.frameGeometry().height(), area.height());
      EXPECT_LE(l.minimumHeight(), l.height());
    }
    l.hide();
  }
}

int main(int argc, char** argv) {
  return run_launcher_tests(argc, argv, R"({"screens": [
    {"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "hidpi", "x": 1366, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96, "logicalBaseDpi": 96,
     "dpr": 1.5}]})");
}
