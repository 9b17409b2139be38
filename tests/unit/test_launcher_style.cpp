// The styled page as a user sees it, checked by pixels against the style
// sheet's palette: the page, the buttons, check boxes, lists and number boxes
// drawn in its colours with their marks inside their borders, at 1x and 2x,
// focus on the borders; the sheet's colour names; and the program's icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTest>
#include <algorithm>
#include <map>
#include <tuple>

#include "support/files.hpp"
#include "support/launcher_rig.hpp"

namespace fs = std::filesystem;
using namespace lumarch;
using lumarch::testing::button;
using lumarch::testing::LauncherTest;
using lumarch::testing::slurp;

namespace {

// The window as a screen of `scale` shows it.
QImage render_window(QWidget& window, qreal scale) {
  QImage image(window.size() * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::magenta);
  window.render(&image);
  return image;
}

// A rectangle of `w` in the rendering's device pixels.
QRect device_rect(const QImage& shot, QWidget* w, const QRect& local) {
  const qreal scale = shot.devicePixelRatio();
  const QPoint at = w->mapTo(w->window(), local.topLeft());
  return QRectF(at.x() * scale, at.y() * scale, local.width() * scale, local.height() * scale).toRect();
}

// The colour of one logical pixel of `w` (the device pixel at its middle).
std::string colour_of(const QImage& shot, QWidget* w, QPoint local) {
  const qreal scale = shot.devicePixelRatio();
  const QPoint at = w->mapTo(w->window(), local);
  return shot.pixelColor(int((at.x() + 0.5) * scale), int((at.y() + 0.5) * scale)).name().toStdString();
}

// What is drawn on a plain ground: the pixels of `area` whose lightness is far from that of its
// commonest colour. A mark a user can make out on that ground, not a shade of it.
struct Marks {
  QColor ground;
  int count = 0;
  QRect box;  // their bounds, in device pixels
  // How far apart the marked pixels of the box's first and last rows lie.
  int top_span = 0, bottom_span = 0;
};

Marks marks_in(const QImage& shot, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y)];
  Marks m;
  m.ground = QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                    })->first);
  auto marked = [&](int x, int y) {
    return std::abs(shot.pixelColor(x, y).lightness() - m.ground.lightness()) >= 60;
  };
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (marked(x, y)) {
        ++m.count;
        m.box |= QRect(x, y, 1, 1);
      }
  auto span = [&](int y) {
    int first = -1, last = -1;
    for (int x = m.box.left(); x <= m.box.right(); ++x)
      if (marked(x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    return last - first;
  };
  if (m.count) {
    m.top_span = span(m.box.top());
    m.bottom_span = span(m.box.bottom());
  }
  return m;
}

}  // namespace

// The styled page as a user sees it; the PNGs are kept beside the test for a look.
TEST_F(LauncherTest, ScreenshotsShowTheStyledPage) {
  fs::create_directories(LUMARCH_SCREENSHOT_DIR);
  for (bool playable : {true, false}) {
    SCOPED_TRACE(playable ? "playable" : "watch");
    Launcher& l = open(playable);
    l.show();
    QApplication::processEvents();
    const QImage shot = l.grab().toImage();
    shot.save(QString(LUMARCH_SCREENSHOT_DIR) +
              (playable ? "/launcher-playable.png" : "/launcher-watch.png"));
    ASSERT_EQ(shot.size(), QSize(690, 760));

    auto colour_at = [&](QWidget* w, QPoint local) {
      return shot.pixelColor(w->mapTo(&l, local)).name().toStdString();
    };
    EXPECT_EQ(shot.pixelColor(3, 3).name().toStdString(), palette::PAGE);
    QPushButton* primary = button(l, "Watch now");
    QPushButton* plain = button(l, "Window preview");
    // Just inside the left border, half-way down: the button's own fill.
    EXPECT_EQ(colour_at(primary, {4, primary->height() / 2}), palette::PRIMARY);
    EXPECT_EQ(colour_at(plain, {4, plain->height() / 2}), palette::BUTTON);
    EXPECT_EQ(colour_at(plain, {0, plain->height() / 2}), palette::BORDER);

    // Check boxes stay readable on the dark page: filled when on (seen beside the tick, in the box's
    // upper left), an empty dark box when off.
    EXPECT_EQ(colour_at(ui.mouse_exit, {4, ui.mouse_exit->height() / 2 - 4}), palette::PRIMARY);
    EXPECT_EQ(colour_at(ui.idle, {8, ui.idle->height() / 2}), palette::FIELD);

    // The title is drawn large in its own colour.
    auto* title = l.findChild<QLabel*>("title");
    ASSERT_TRUE(title);
    EXPECT_GE(title->fontInfo().pixelSize(), 40);
    int title_pixels = 0;
    for (int y = 0; y < title->height(); ++y)
      for (int x = 0; x < title->width(); ++x)
        if (colour_at(title, {x, y}) == palette::TITLE) ++title_pixels;
    EXPECT_GT(title_pixels, 100);

    // The rest of the page, scrolled to its end.
    auto* scroll = qobject_cast<QScrollArea*>(l.centralWidget());
    ASSERT_TRUE(scroll);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QApplication::processEvents();
    l.grab().save(QString(LUMARCH_SCREENSHOT_DIR) +
                  (playable ? "/launcher-playable-end.png" : "/launcher-watch-end.png"));
  }
}

// The styled page's own controls, not the platform's: a tick in a checked box, arrows on the
// number box's buttons and on the lists, which stay inside their rounded borders; enabled and
// disabled, at 1x and on a 2x screen.
TEST_F(LauncherTest, ListsNumberBoxesAndCheckBoxesDrawTheirMarksInsideTheirBorders) {
  fs::create_directories(LUMARCH_SCREENSHOT_DIR);
  Launcher& l = open(true);
  l.show();
  button(l, "Save preferences")->setFocus();  // no control shows its focus border
  ui.delay->setValue(120);                    // both ways open: neither arrow is dimmed
  ui.mouse_exit->setChecked(true);
  ui.idle->setChecked(false);
  QApplication::processEvents();

  const std::vector<QWidget*> styled = {ui.display, ui.fps, ui.delay, ui.mouse_exit, ui.idle};
  for (bool enabled : {true, false}) {
    for (QWidget* w : styled) w->setEnabled(enabled);
    for (qreal scale : {1.0, 2.0}) {
      SCOPED_TRACE(
          QStringLiteral("%1 at %2x").arg(enabled ? "enabled" : "disabled").arg(scale).toStdString());
      const QImage shot = render_window(l, scale);
      shot.save(QStringLiteral("%1/launcher-controls-%2-%3x.png")
                    .arg(LUMARCH_SCREENSHOT_DIR, enabled ? "enabled" : "disabled")
                    .arg(scale));

      // Check boxes: a tick that stands out from the box when checked, an empty box when not.
      for (auto [box, checked] : {std::pair{ui.mouse_exit, true}, {ui.idle, false}}) {
        SCOPED_TRACE(checked ? "checked" : "unchecked");
        QStyleOptionButton option;
        option.initFrom(box);
        option.state |= checked ? QStyle::State_On : QStyle::State_Off;
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        ASSERT_GE(indicator.width(), 12);
        // Inside the border and its rounded corners.
        const Marks tick = marks_in(shot, device_rect(shot, box, indicator.adjusted(2, 2, -2, -2)));
        if (checked) {
          EXPECT_GE(tick.count, 8 * scale * scale) << "no tick in the checked box";
          EXPECT_GE(tick.box.width(), 5 * scale);
          EXPECT_GE(tick.box.height(), 4 * scale);
        } else {
          EXPECT_EQ(tick.count, 0) << "marks in the unchecked box";
        }
      }

      // The number box: an arrow on each button, pointing its way.
      QStyleOptionSpinBox spin;
      spin.initFrom(ui.delay);
      spin.subControls = QStyle::SC_All;
      spin.frame = true;
      spin.buttonSymbols = ui.delay->buttonSymbols();
      spin.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
      for (auto [button_control, up] :
           {std::pair{QStyle::SC_SpinBoxUp, true}, {QStyle::SC_SpinBoxDown, false}}) {
        SCOPED_TRACE(up ? "up button" : "down button");
        const QRect rect =
            ui.delay->style()->subControlRect(QStyle::CC_SpinBox, &spin, button_control, ui.delay);
        ASSERT_FALSE(rect.isEmpty());
        const Marks arrow = marks_in(shot, device_rect(shot, ui.delay, rect));
        EXPECT_EQ(arrow.ground.name().toStdString(), palette::FIELD) << "the button is the box's own fill";
        EXPECT_GE(arrow.count, 6 * scale * scale) << "no arrow on the button";
        EXPECT_GE(arrow.box.width(), 6 * scale);
        if (up) {
          EXPECT_LT(arrow.top_span, arrow.bottom_span) << "the up arrow does not point up";
        } else {
          EXPECT_GT(arrow.top_span, arrow.bottom_span) << "the down arrow does not point down";
        }
      }

      // Lists: the drop-down button lies inside the rounded border, leaves the border and the
      // fill along it alone, and shows a downward arrow.
      for (QComboBox* list : {ui.display, ui.fps}) {
        SCOPED_TRACE(list == ui.display ? "display list" : "frame-rate list");
        QStyleOptionComboBox combo;
        combo.initFrom(list);
        combo.subControls = QStyle::SC_All;
        combo.frame = true;
        combo.currentText = list->currentText();
        const QRect drop =
            list->style()->subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxArrow, list);
        ASSERT_FALSE(drop.isEmpty());
        QPainterPath inside;  // within the 1 px border, whose outer radius is 5 px
        inside.addRoundedRect(QRectF(list->rect()).adjusted(1, 1, -1, -1), 4, 4);
        EXPECT_TRUE(inside.contains(QRectF(drop)));

        // The edge reads border, then fill: along the right side, and above and below the button.
        const std::string border = enabled ? palette::BORDER : palette::DISABLED_BORDER;
        const int right = list->width() - 1, bottom = list->height() - 1;
        std::vector<std::tuple<QPoint, std::string>> edge;
        for (int y = 5; y <= bottom - 5; ++y) {
          edge.push_back({{right, y}, border});
          edge.push_back({{right - 1, y}, palette::FIELD});
        }
        for (int x = std::max(drop.left(), 5); x <= std::min(drop.right(), right - 5); ++x) {
          edge.push_back({{x, 0}, border});
          edge.push_back({{x, 1}, palette::FIELD});
          edge.push_back({{x, bottom}, border});
          edge.push_back({{x, bottom - 1}, palette::FIELD});
        }
        std::string wrong;
        for (const auto& [at, expected] : edge)
          if (const std::string seen = colour_of(shot, list, at); seen != expected)
            wrong += " (" + std::to_string(at.x()) + "," + std::to_string(at.y()) + ") " + seen;
        EXPECT_EQ(wrong, "") << "pixels along the edge that are neither its border nor its fill";

        const Marks arrow = marks_in(shot, device_rect(shot, list, drop));
        EXPECT_GE(arrow.count, 6 * scale * scale) << "no arrow on the drop-down button";
        EXPECT_GT(arrow.top_span, arrow.bottom_span) << "the arrow does not point down";
      }
    }
  }
}

// The wheel turns a list or number box only when it has focus, so its border shows it.
TEST_F(LauncherTest, FocusedListsAndNumberBoxesShowItOnTheirBorder) {
  Launcher& l = open(true);
  l.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&l));
  QPushButton* elsewhere = button(l, "Save preferences");
  for (QWidget* control : std::initializer_list<QWidget*>{ui.display, ui.fps, ui.delay}) {
    SCOPED_TRACE(control->metaObject()->className());
    for (bool focused : {true, false, true}) {
      (focused ? control : elsewhere)->setFocus(Qt::TabFocusReason);
      QApplication::processEvents();
      ASSERT_EQ(control->hasFocus(), focused);
      const QImage shot = render_window(l, 1);
      const int middle = control->height() / 2;
      for (QPoint edge : {QPoint(0, middle), QPoint(control->width() - 1, middle)})
        EXPECT_EQ(colour_of(shot, control, edge), focused ? palette::ACCENT : palette::BORDER);
    }
  }
}

// The sheet names its colours by the palette's names; a name it misspells
// would stay in the text, and Qt would drop that rule without a word.
TEST(StyleSheet, EveryColourNameBecomesItsColour) {
  const QString sheet = application_style_sheet();
  const qsizetype at = sheet.indexOf('$');
  EXPECT_EQ(at, -1) << sheet.mid(at, 40).toStdString();
}

// The icon in the build tree is the one the program loads; it has to survive tray size.
TEST(Icon, RendersAsABrightMarkOnADarkRoundedTile) {
  EXPECT_EQ(slurp(LUMARCH_ICON), slurp(LUMARCH_ICON_SOURCE));
  QSvgRenderer renderer(QString(LUMARCH_ICON));
  ASSERT_TRUE(renderer.isValid());
  fs::create_directories(LUMARCH_SCREENSHOT_DIR);
  for (int size : {256, 32, 16}) {
    SCOPED_TRACE(size);
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    image.save(QString(LUMARCH_SCREENSHOT_DIR) + QString("/icon-%1.png").arg(size));

    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "corners are rounded off";
    const QColor edge = image.pixelColor(size / 2, size / 20 + 1);
    EXPECT_EQ(edge.alpha(), 255);
    EXPECT_LT(edge.lightness(), 60) << "the tile is dark";
    const QColor centre = image.pixelColor(size / 2, size / 2);
    EXPECT_GT(centre.lightness(), 120) << "the star is bright";
    EXPECT_GT(centre.blue(), centre.red()) << "and cyan";
  }
}

int main(int argc, char** argv) {
  return lumarch::testing::run_launcher_tests(argc, argv);
}
