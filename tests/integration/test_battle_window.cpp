// Battle windows on the offscreen platform: what a paint puts on the screen
// (checked by pixels of grabbed frames), the buffer shared with cairo, the hit
// rectangles, and the key and mouse rules driven through Qt's own events.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QUrl>
#include <cmath>

#include "art_scenes.hpp"
#include "battle/layout.hpp"
#include "support/frame_likeness.hpp"
#include "support/frame_threads.hpp"
#include "support/session_rig.hpp"

using namespace lumarch;
using lumarch::testing::Session;
using Seam = lumarch::testing::SessionSeam;

// Receives the addresses the desktop would open.
class Opener : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};

namespace {

int channel_max(QRgb c) {
  return std::max({qRed(c), qGreen(c), qBlue(c)});
}

QImage frame(BattleWindow& w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRectF card_of(Session& s, BattleWindow& w, bool promo) {
  const RectF r =
      card_rect(w.width(), w.height(), s.clock.t - s.c().session().started_at, s.c().session().paused, promo);
  return {r.x, r.y, r.w, r.h};
}

// Pixels that differ between two frames, and whether all of them lie inside `area`.
struct Difference {
  int count = 0;
  int outside = 0;
};
Difference differ(const QImage& a, const QImage& b, const QRectF& area) {
  Difference d;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) == b.pixel(x, y)) continue;
      ++d.count;
      if (!area.adjusted(-2, -2, 2, 2).contains(QPointF(x, y))) ++d.outside;
    }
  }
  return d;
}

// Whether some pixel inside `area` is close to `colour` (text drawn there).
bool has_colour(const QImage& img, const QRectF& area, QColor colour, int tolerance = 40) {
  const QRect r = area.toAlignedRect().intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      if (std::abs(qRed(p) - colour.red()) + std::abs(qGreen(p) - colour.green()) +
              std::abs(qBlue(p) - colour.blue()) <=
          tolerance)
        return true;
    }
  }
  return false;
}

void key(BattleWindow& w, int k, bool press = true, bool repeat = false) {
  QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, k, Qt::NoModifier, QString(), repeat);
  QCoreApplication::sendEvent(&w, &e);
}

// A move event straight to the window; Qt drops synthesised moves to the point the pointer is already at.
void move(BattleWindow& w, QPoint local) {
  QMouseEvent e(QEvent::MouseMove, QPointF(local), QPointF(w.mapToGlobal(local)), Qt::NoButton, Qt::NoButton,
                Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}

void tap(BattleWindow& w, int k) {
  key(w, k, true);
  key(w, k, false);
}

// ---------------------------------------------------------------- painting

TEST(Painting, TheBattleIsDrawnInPlaceAndOnlyACopiedFrameHasABufferOfItsOwn) {
  Session s;
  s.c().start(true);
  BattleWindow& w = s.window();
  const QImage raw = w.grab().toImage();
  EXPECT_TRUE(w.drew_in_place()) << "drawn straight into the image the window is painted into";
  EXPECT_FALSE(w.surface()) << "one frame per window: no buffer beside it";
  // Every pixel opaque, as an RGB32 image must be and a premultiplied one then is.
  ASSERT_EQ(raw.depth(), 32);
  int see_through = 0;
  for (int y = 0; y < raw.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(raw.constScanLine(y));
    for (int x = 0; x < raw.width(); ++x) see_through += qAlpha(line[x]) != 255;
  }
  EXPECT_EQ(see_through, 0);

  // Where frames are copied, the buffer wraps cairo's memory and lasts while the size holds.
  Seam::set_copy_frames(w, true);
  frame(w);
  EXPECT_FALSE(w.drew_in_place());
  ASSERT_TRUE(w.surface());
  ASSERT_TRUE(w.image());
  EXPECT_EQ(w.image()->constBits(), w.surface_data()) << "the image wraps cairo's memory, no copy";
  EXPECT_EQ(w.render_dimensions(), render_size(w.width(), w.height(), w.devicePixelRatioF()));
  const cairo_surface_t* first = w.surface();
  frame(w);
  frame(w);
  EXPECT_EQ(w.surface(), first) << "reused while the size holds";
  EXPECT_EQ(w.image()->constBits(), w.surface_data());

  w.resize(500, 300);
  EXPECT_FALSE(w.surface());
  EXPECT_FALSE(w.image());
  EXPECT_FALSE(w.render_dimensions());
  EXPECT_NEAR(w.arena()->w / w.arena()->h, 500.0 / 300.0, 1e-9) << "the world follows the new shape";
  frame(w);
  EXPECT_EQ(w.render_dimensions(), (PixelSize{500, 300}));
  EXPECT_EQ(w.image()->constBits(), w.surface_data());

  // A paused scene sways, so it is copied; the buffer goes again when the battle resumes.
  Seam::set_copy_frames(w, false);
  s.c().pause();
  frame(w);
  EXPECT_FALSE(w.drew_in_place());
  EXPECT_TRUE(w.surface());
  s.c().resume();
  frame(w);
  EXPECT_TRUE(w.drew_in_place());
  EXPECT_FALSE(w.surface());
}

// Frames drawn in place are the copied frames' pictures: at every step of the
// intensity slider, paused and not, with each edition's overlay, whether one
// thread draws the bands or two. The pictures' rule: at most 0.5 % of the
// pixels off by more than 8/255 in some channel.
TEST(Painting, FramesDrawnInPlaceAreTheCopiedFramesPictures) {
  struct Case {
    const char* name;
    bool playable;
    bool helm;
    bool paused;
  };
  const Case cases[] = {{"the watch edition's prompt", false, false, false},
                        {"the helm card", true, true, false},
                        {"the watch edition's paused card", false, false, true},
                        {"the playable edition's paused card", true, false, true}};
  lumarch::testing::FrameThreads frame_threads(1);
  for (int threads : {1, 2}) {
    frame_threads.use(threads);
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << k.name << ", " << threads << " thread(s)");
      Session s(k.playable);
      s.c().start(true);
      BattleWindow& w = s.window();
      if (k.helm) {
        ASSERT_TRUE(w.arena()->take_control());
        w.show_hint();
      }
      if (k.paused) s.c().pause();
      int lit = 0;
      for (int percent = 15; percent <= 100; ++percent) {
        s.prefs().intensity = {percent / 100.0};
        Seam::set_copy_frames(w, false);
        const QImage in_place = frame(w);
        ASSERT_EQ(w.drew_in_place(), !k.paused) << percent;
        Seam::set_copy_frames(w, true);
        const QImage copied = frame(w);
        const lumarch::testing::Likeness l = lumarch::testing::likeness(in_place, copied);
        EXPECT_TRUE(lumarch::testing::alike(l))
            << percent << "%: " << l.beyond << " pixels beyond, worst " << l.worst;
        if (percent == 100) lit = l.lit;
      }
      EXPECT_GT(lit, 2000) << "a battle is on screen, not a black window";
    }
  }
}

// A window's own image keeps its pixels from one frame to the next (X11's and
// Windows' backing stores do), so a frame drawn in place clears only what the
// last one drew. Run on for seconds of a battle, in each kind of drawing the
// frame does (the battle, every effect, the mothership, the helm's readouts
// and card), the kept image still shows just what a frame of its own shows:
// nothing the earlier frames drew is left behind.
TEST(Painting, FramesDrawnIntoAKeptImageLeaveNothingOfTheLastOnesBehind) {
  enum class Scene { Battle, EveryEffect, Mothership, Helm };
  struct Case {
    const char* name;
    Scene scene;
  };
  const Case cases[] = {{"the battle", Scene::Battle},
                        {"every effect", Scene::EveryEffect},
                        {"the mothership", Scene::Mothership},
                        {"the helm", Scene::Helm}};
  struct Image {
    QImage::Format format;
    int threads;
  };
  lumarch::testing::FrameThreads frame_threads(1);
  // The xcb backing store's format and Windows'.
  for (const Image& image : {Image{QImage::Format_ARGB32_Premultiplied, 2}, Image{QImage::Format_RGB32, 1}}) {
    frame_threads.use(image.threads);
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message()
                   << k.name << ", format " << image.format << ", " << image.threads << " thread(s)");
      Session s(k.scene == Scene::Helm);
      s.prefs().intensity = {0.85};
      s.c().start(true);
      BattleWindow& w = s.window();
      if (k.scene == Scene::EveryEffect || k.scene == Scene::Mothership) {
        auto arena = std::make_unique<Arena>(w.width() / double(w.height()), 417);
        if (k.scene == Scene::EveryEffect) {
          scenes::every_effect(*arena);
        } else {
          scenes::mothership_scene(*arena, 2, BeamPhase::Fire, true);
        }
        Seam::set_arena(w, std::move(arena));
      }
      if (k.scene == Scene::Helm) {
        ASSERT_TRUE(w.arena()->take_control());
        w.show_hint();
        w.arena()->boost_held = true;
      }
      QImage kept(w.size(), image.format);
      for (int f = 0; f < 150; ++f) {
        w.arena()->step(STEP);
        w.arena()->step(STEP);
        s.clock.t += 2 * STEP;
        w.render(&kept);
        ASSERT_TRUE(w.drew_in_place());
        if (f > 0) {
          ASSERT_TRUE(Seam::drawn(w).holds_last_frame()) << "the kept image holds the last frame";
        }
      }
      // Exactly the frame drawn into an image of its own, cleared whole...
      QImage fresh(w.size(), image.format);
      w.render(&fresh);
      const lumarch::testing::Likeness same = lumarch::testing::likeness(kept, fresh);
      EXPECT_EQ(same.beyond, 0);
      EXPECT_EQ(same.worst, 0) << "left behind: " << same.beyond << " pixels";
      // ...and the copied frame's picture.
      Seam::set_copy_frames(w, true);
      const lumarch::testing::Likeness l = lumarch::testing::likeness(kept, frame(w));
      EXPECT_TRUE(lumarch::testing::alike(l)) << l.beyond << " pixels beyond, worst " << l.worst;
      EXPECT_GT(l.lit, 1000) << "a battle is in the image";
    }
  }
}

TEST(Painting, BattleIsDrawnAtTheVisualIntensity) {
  Session s;
  s.c().start(true);
  BattleWindow& w = s.window();
  s.prefs().intensity = {1.0};
  const QImage full = frame(w);
  s.prefs().intensity = {0.5};
  const QImage half = frame(w);
  const QRectF prompt = *w.pause_button();
  // The intensity is folded into the colours of each stroke, so a pixel where
  // several translucent strokes meet rounds once per stroke: a few are off by
  // more than the rounding of one blend, none by more than the pictures' rule.
  int lit = 0, checked = 0, off = 0;
  double worst = 0;
  for (int y = 0; y < full.height(); y += 3) {
    for (int x = 0; x < full.width(); x += 3) {
      if (prompt.adjusted(-4, -4, 4, 4).contains(QPointF(x, y))) continue;
      const QRgb a = full.pixel(x, y), b = half.pixel(x, y);
      if (channel_max(a) > 40) ++lit;
      for (const auto& [dim, bright] :
           {std::pair{qRed(b), qRed(a)}, {qGreen(b), qGreen(a)}, {qBlue(b), qBlue(a)}}) {
        const double gap = std::abs(dim - bright * 0.5);
        worst = std::max(worst, gap);
        off += gap > 2;
      }
      ++checked;
    }
  }
  EXPECT_GT(lit, checked / 200) << "a battle is on screen, not a black window";
  EXPECT_LE(off, checked / 1000) << off << " channels off by more than 2 of " << checked << " pixels";
  EXPECT_LE(worst, 8);
}

TEST(Painting, PausedSceneDimsSwaysAndFadesToBlack) {
  Session s(true);
  s.prefs().intensity = {1.0};
  s.prefs().pause_fade_seconds = 45;
  s.c().start(true);
  BattleWindow& w = s.window();
  const QImage running = frame(w);
  const QRectF prompt = *w.pause_button();

  s.c().pause();
  const QImage dimmed = frame(w);  // pause age 0: no sway yet
  const QRectF card = card_of(s, w, false);
  int brightest = 0;
  for (int y = 0; y < running.height(); y += 2) {
    for (int x = 0; x < running.width(); x += 2) {
      const QPointF p(x, y);
      if (card.adjusted(-4, -4, 4, 4).contains(p) || prompt.adjusted(-4, -4, 4, 4).contains(p)) continue;
      const QRgb a = running.pixel(x, y), b = dimmed.pixel(x, y);
      brightest = std::max(brightest, channel_max(a));
      ASSERT_NEAR(qRed(b), qRed(a) * 0.28, 2.0) << x << "," << y;
      ASSERT_NEAR(qBlue(b), qBlue(a) * 0.28, 2.0) << x << "," << y;
    }
  }
  ASSERT_GT(brightest, 150);

  struct Case {
    double age;
    double opacity;
  };
  for (const Case& k : {Case{40, 0.28}, Case{42.5, 0.14}, Case{45, 0.0}, Case{100, 0.0}}) {
    SCOPED_TRACE(k.age);
    s.clock.t = s.c().session().paused_at + k.age;
    Seam::set_hint_at(w, s.clock.t - 100);  // no card: only the scene is measured
    const QImage img = frame(w);
    int top = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) top = std::max(top, channel_max(img.pixel(x, y)));
    EXPECT_NEAR(top, brightest * k.opacity, 4 + brightest * k.opacity * 0.08);
  }
  EXPECT_FALSE(w.mute_rect()) << "a faded card leaves no sound button";

  // Pointer movement brings the card back over the black scene.
  move(w, QPoint(50, 50));
  const QImage back = frame(w);
  EXPECT_TRUE(w.mute_rect());
  const QImage black(back.size(), QImage::Format_RGB32);
  QImage none = black;
  none.fill(Qt::black);
  const Difference d = differ(back, none, card_of(s, w, false));
  EXPECT_GT(d.count, 100);
  EXPECT_EQ(d.outside, 0) << "only the card is drawn once the scene has faded";
}

TEST(Painting, PromptWandersAndIsTheOnlyOverlayWhileWatching) {
  for (bool playable : {false, true}) {
    SCOPED_TRACE(playable);
    Session s(playable);
    s.prefs().intensity = {1.0};
    s.c().start(true);
    BattleWindow& w = s.window();
    s.clock.t += 77;
    const QImage img = frame(w);
    const RectF b = wandering_button(w.width(), w.height(), s.clock.t - s.c().session().started_at);
    ASSERT_TRUE(w.pause_button());
    EXPECT_EQ(*w.pause_button(), QRectF(b.x, b.y, b.w, b.h));
    EXPECT_FALSE(w.mute_rect());
    EXPECT_FALSE(w.purchase_rect());
    const QColor prompt(card_colours::PROMPT);
    EXPECT_TRUE(has_colour(img, *w.pause_button(),
                           QColor(prompt.red() * 0.65, prompt.green() * 0.65, prompt.blue() * 0.65), 60));
  }
}

TEST(Painting, PausedCardsByEdition) {
  struct Case {
    bool playable;
    QSize size;
  };
  for (const Case& k : {Case{true, {960, 540}}, Case{false, {960, 540}}, Case{false, {320, 240}}}) {
    SCOPED_TRACE(::testing::Message() << k.playable << " " << k.size.width());
    Session s(k.playable);
    s.prefs().intensity = {1.0};
    s.c().start(true);
    BattleWindow& w = s.window();
    w.resize(k.size);
    s.c().pause();
    const QImage img = frame(w);
    const QRectF card = card_of(s, w, !k.playable);
    EXPECT_FALSE(w.pause_button());
    EXPECT_TRUE(has_colour(img, QRectF(card.x() + 20, card.y() + 14, card.width() - 40, 30),
                           QColor(card_colours::HEADING)))
        << "heading";
    if (k.playable) {
      ASSERT_TRUE(w.mute_rect());
      EXPECT_FALSE(w.purchase_rect());
      EXPECT_EQ(*w.mute_rect(), QRectF(card.x() + 20, card.bottom() - 66, card.width() - 40, 38));
      EXPECT_TRUE(has_colour(img, *w.mute_rect(), QColor(card_colours::HEADING)));
    } else {
      ASSERT_TRUE(w.purchase_rect());
      EXPECT_FALSE(w.mute_rect());
      const double line_top = card.y() + (card.height() < 260 ? 100 : 124);
      if (k.size.width() == 320) {
        EXPECT_NEAR(card.height(), 204.4, 1e-9);
      }
      EXPECT_EQ(*w.purchase_rect(), QRectF(card.x() + 20, line_top + 58, card.width() - 40, 36));
      EXPECT_TRUE(has_colour(img, QRectF(card.x() + 12, line_top, card.width() - 24, 26),
                             QColor(card_colours::PROMO)))
          << "the promotion line";
      EXPECT_TRUE(has_colour(img, *w.purchase_rect(), QColor(card_colours::HEADING)));
    }
  }
}

TEST(Painting, HelmCardShowsForNineSecondsAfterTheHint) {
  Session s(true);
  s.prefs().intensity = {1.0};
  s.c().start(true);
  BattleWindow& w = s.window();
  ASSERT_TRUE(w.arena()->take_control());
  w.show_hint();
  const double hint = w.hint_at();
  s.clock.t = hint + 10;
  const QImage gone = frame(w);
  EXPECT_FALSE(w.pause_button()) << "no prompt while piloting";
  for (double age : {0.0, 7.0, 8.0}) {
    SCOPED_TRACE(age);
    s.clock.t = hint + age;
    const QImage img = frame(w);
    const Difference d = differ(img, gone, card_of(s, w, false));
    EXPECT_GT(d.count, 100);
    EXPECT_EQ(d.outside, 0);
  }
  s.clock.t = hint + 9;
  EXPECT_EQ(differ(frame(w), gone, {}).count, 0) << "faded out at nine seconds";
}

TEST(Painting, HeadingShrinksToFitButNotBelowTenPoints) {
  Session s;
  s.c().start(true);
  BattleWindow& w = s.window();
  EXPECT_EQ(heading_point_size("PAUSED", 500, &w), 16);
  EXPECT_EQ(heading_point_size(QString(80, 'W'), 200, &w), 10);
  const QString helm = "YOU HAVE THE HELM";
  QFont f("Sans Serif", 13);
  f.setBold(true);
  const double at13 = QFontMetricsF(f, &w).horizontalAdvance(helm);
  const int size = heading_point_size(helm, at13 + 0.5, &w);
  EXPECT_LE(size, 13);
  EXPECT_GE(size, 12);
}

TEST(Painting, PromptCursorOnlyWhereAClickWouldPause) {
  struct Case {
    bool windowed;
    bool click_exits;
    Qt::CursorShape shape;
  };
  for (const Case& k : {Case{true, true, Qt::PointingHandCursor}, Case{false, true, Qt::BlankCursor},
                        Case{false, false, Qt::PointingHandCursor}}) {
    SCOPED_TRACE(::testing::Message() << k.windowed << k.click_exits);
    Session s;
    s.prefs().exit_on_mouse_button = k.click_exits;
    s.prefs().exit_on_mouse_move = false;
    s.c().start(k.windowed);
    BattleWindow& w = s.window();
    frame(w);
    s.cursor = w.mapToGlobal(w.pause_button()->center().toPoint());
    frame(w);
    EXPECT_EQ(w.cursor().shape(), k.shape);
    s.cursor = w.mapToGlobal(QPoint(2, 2));
    frame(w);
    EXPECT_EQ(w.cursor().shape(), Qt::BlankCursor);
  }
}

TEST(Painting, NothingAfterTheSessionStopped) {
  Session s;
  s.c().start(true);
  QPointer<BattleWindow> w = s.c().session().windows[0];
  s.c().stop(false);
  ASSERT_TRUE(w);
  frame(*w);
  EXPECT_FALSE(w->surface());
  tap(*w, Qt::Key_Space);
  QTest::mouseClick(w, Qt::LeftButton);
  EXPECT_FALSE(s.c().session().paused);
}

// ---------------------------------------------------------------- input

TEST(Input, FullScreenSpectatorEndsOnOrdinaryInput) {
  struct Case {
    const char* what;
    std::function<void(BattleWindow&)> act;
    bool ends;
    bool pauses;
  };
  const Case cases[] = {
      {"letter", [](BattleWindow& w) { tap(w, Qt::Key_A); }, true, false},
      {"shift alone", [](BattleWindow& w) { tap(w, Qt::Key_Shift); }, true, false},
      {"space pauses", [](BattleWindow& w) { tap(w, Qt::Key_Space); }, false, true},
      {"escape pauses", [](BattleWindow& w) { tap(w, Qt::Key_Escape); }, false, true},
      {"right click", [](BattleWindow& w) { QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(40, 40)); },
       true, false},
      {"wheel",
       [](BattleWindow& w) {
         QWheelEvent e(QPointF(40, 40), w.mapToGlobal(QPointF(40, 40)), {}, QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
         QCoreApplication::sendEvent(&w, &e);
       },
       true, false},
      {"auto-repeated letter", [](BattleWindow& w) { key(w, Qt::Key_A, true, true); }, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session s;
    s.c().start(false);
    k.act(s.window());
    EXPECT_EQ(s.c().session().windows.empty(), k.ends);
    EXPECT_EQ(s.c().session().paused, k.pauses);
    EXPECT_FALSE(s.c().launcher()->isVisible()) << "endings by input never bring the launcher back";
  }
}

TEST(Input, ExitPreferencesOffKeepTheSession) {
  Session s;
  s.prefs().exit_on_key = false;
  s.prefs().exit_on_mouse_button = false;
  s.c().start(false);
  BattleWindow& w = s.window();
  tap(w, Qt::Key_A);
  QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(3, 3));
  EXPECT_EQ(s.c().session().windows.size(), 1u);
  tap(w, Qt::Key_Escape);
  EXPECT_TRUE(s.c().session().paused);
}

TEST(Input, EscapeWhilePausedStopsAndBringsTheLauncherBack) {
  for (bool automatic : {false, true}) {
    Session s;
    s.c().start(false, automatic);
    tap(s.window(), Qt::Key_Escape);
    ASSERT_TRUE(s.c().session().paused);
    tap(s.window(), Qt::Key_Escape);
    EXPECT_TRUE(s.c().session().windows.empty());
    EXPECT_EQ(s.c().launcher()->isVisible(), !automatic);
  }
}

TEST(Input, PointerMovementDismissesAfterGraceBeyondTenPixels) {
  struct Case {
    QPoint moved;
    double age;
    bool dismisses;
  };
  const Case cases[] = {
      {{11, 0}, 0.69, false}, {{11, 0}, 0.7, true}, {{10, 0}, 5, false},
      {{6, 5}, 5, true},      {{-6, -5}, 5, true},  {{0, -11}, 5, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.moved.x() << "," << k.moved.y() << " after " << k.age);
    Session s;
    s.cursor = {300, 200};
    s.c().start(false);
    BattleWindow& w = s.window();
    // Nothing to measure from until the window is told where the pointer is.
    EXPECT_FALSE(w.mouse_should_dismiss(QPoint(300, 200) + k.moved));
    move(w, w.mapFromGlobal(QPoint(300, 200)));
    s.clock.t = w.mouse_exit_after() - 0.7 + k.age;
    EXPECT_EQ(w.mouse_should_dismiss(QPoint(300, 200) + k.moved), k.dismisses);
    // The same through a real move event...
    move(w, w.mapFromGlobal(QPoint(300, 200) + k.moved));
    EXPECT_EQ(s.c().session().windows.empty(), k.dismisses);
  }
  // ...and through the frame tick, for movement that no window saw (once one
  // was told where the pointer is).
  Session s;
  s.cursor = {300, 200};
  s.c().start(false);
  s.cursor = {300, 230};
  s.tick_after(1.0);
  EXPECT_EQ(s.c().session().windows.size(), 1u) << "ended before any window knew where the pointer is";
  move(s.window(), s.window().mapFromGlobal(QPoint(300, 200)));
  s.tick_after(1.0);
  EXPECT_TRUE(s.c().session().windows.empty());
  EXPECT_FALSE(s.c().launcher()->isVisible());
}

TEST(Input, NoMovementDismissalWhenNotASpectator) {
  struct Case {
    const char* what;
    bool windowed;
    bool pause;
    bool helm;
    bool pref;
  };
  const Case cases[] = {{"windowed", true, false, false, true},
                        {"paused", false, true, false, true},
                        {"at the helm", false, false, true, true},
                        {"preference off", false, false, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Session s(true);
    s.prefs().exit_on_mouse_move = k.pref;
    s.c().start(k.windowed);
    BattleWindow& w = s.window();
    if (k.helm) {
      ASSERT_TRUE(w.arena()->take_control());
    }
    if (k.pause) s.c().pause();
    s.clock.t += 10;
    move(w, w.mapFromGlobal(QPoint(300, 200)));
    EXPECT_FALSE(w.mouse_should_dismiss(QPoint(500, 400)));
  }
}

TEST(Input, WindowedSessionIsNeverEndedByInputAlsoAfterF11) {
  Session s;
  s.c().start(true);
  BattleWindow& w = s.window();
  tap(w, Qt::Key_F11);
  EXPECT_TRUE(w.isFullScreen());
  s.clock.t += 10;
  tap(w, Qt::Key_A);
  QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(5, 5));
  move(w, QPoint(300, 300));
  EXPECT_EQ(s.c().session().windows.size(), 1u);
  EXPECT_FALSE(s.c().session().paused);
  tap(w, Qt::Key_F11);
  EXPECT_FALSE(w.isFullScreen());
}

TEST(Input, PausedInputKeepsTheCardAlive) {
  Session s;
  s.c().start(false);
  BattleWindow& w = s.window();
  tap(w, Qt::Key_Space);
  ASSERT_TRUE(s.c().session().paused);
  s.clock.t += 30;
  move(w, QPoint(200, 100));
  EXPECT_EQ(w.hint_at(), s.clock.t);
  s.clock.t += 30;
  QWheelEvent e(QPointF(4, 4), w.mapToGlobal(QPointF(4, 4)), {}, QPoint(0, -120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&w, &e);
  EXPECT_EQ(w.hint_at(), s.clock.t);
  s.clock.t += 30;
  QTest::mouseClick(&w, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(w.hint_at(), s.clock.t);
  tap(w, Qt::Key_A);
  EXPECT_TRUE(s.c().session().paused);
  EXPECT_EQ(s.c().session().windows.size(), 1u)
      << "only Escape, Space and the card's buttons act while paused";
}

TEST(Input, SecondPressWithoutReleaseAndAutoRepeatAreIgnored) {
  Session s;
  s.c().start(true);
  BattleWindow& w = s.window();
  key(w, Qt::Key_F11);
  ASSERT_TRUE(w.isFullScreen());
  key(w, Qt::Key_F11);  // its release was lost
  EXPECT_TRUE(w.isFullScreen());
  key(w, Qt::Key_F11, false, true);
  key(w, Qt::Key_F11, true, true);  // auto-repeat
  EXPECT_TRUE(w.isFullScreen());
  key(w, Qt::Key_F11, false);
  key(w, Qt::Key_F11);
  EXPECT_FALSE(w.isFullScreen());
}

TEST(Input, ShiftDroppedByPauseStaysOffAfterResume) {
  Session s;
  s.c().start(true);
  BattleWindow& w = s.window();
  key(w, Qt::Key_Shift);
  ASSERT_TRUE(w.arena()->boost_held);
  tap(w, Qt::Key_Escape);
  EXPECT_FALSE(w.arena()->boost_held);
  tap(w, Qt::Key_Space);
  ASSERT_FALSE(s.c().session().paused);
  EXPECT_FALSE(w.arena()->boost_held);
  key(w, Qt::Key_Shift);
  EXPECT_TRUE(w.arena()->boost_held);
  key(w, Qt::Key_Shift, false);
  EXPECT_FALSE(w.arena()->boost_held);
}

TEST(Input, LeftButtonPausesOnThePromptAndBoostsElsewhere) {
  Session s;
  s.c().start(true);
  BattleWindow& w = s.window();
  frame(w);
  const QPoint away = w.pause_button()->topLeft().toPoint() - QPoint(30, 30);
  QTest::mousePress(&w, Qt::LeftButton, {}, away);
  EXPECT_TRUE(w.arena()->boost_held);
  EXPECT_NEAR(w.arena()->pointer.x, away.x() / double(w.width()), 1e-9);
  QTest::mouseRelease(&w, Qt::LeftButton, {}, away);
  EXPECT_FALSE(w.arena()->boost_held);
  QTest::mouseClick(&w, Qt::LeftButton, {}, w.pause_button()->center().toPoint());
  EXPECT_TRUE(s.c().session().paused);
}

TEST(Input, PlayableHelmReleaseAndMute) {
  Session s(true);
  s.c().start(true);
  BattleWindow& w = s.window();
  s.cursor = w.mapToGlobal(QPoint(w.width() / 2, w.height() / 2));
  s.clock.t += 5;
  tap(w, Qt::Key_Space);
  ASSERT_TRUE(w.arena()->player_ship()) << "Space takes the ship nearest the pointer";
  EXPECT_EQ(w.hint_at(), s.clock.t);
  EXPECT_FALSE(s.c().session().paused);

  s.clock.t += 5;
  tap(w, Qt::Key_Space);
  EXPECT_FALSE(w.arena()->player_id) << "Space again hands the ship back to its pilot";
  EXPECT_DOUBLE_EQ(w.mouse_exit_after(), s.clock.t + 0.7);

  tap(w, Qt::Key_M);
  EXPECT_FALSE(s.prefs().muted) << "M only acts while paused";
  tap(w, Qt::Key_Escape);
  tap(w, Qt::Key_M);
  EXPECT_TRUE(s.prefs().muted);
  EXPECT_TRUE(Settings(s.settings.path()).preferences().muted) << "saved";

  frame(w);
  ASSERT_TRUE(w.mute_rect());
  QTest::mouseClick(&w, Qt::LeftButton, {}, w.mute_rect()->center().toPoint());
  EXPECT_FALSE(s.prefs().muted);
  // Once the card has faded the same place is no button.
  const QPoint where = w.mute_rect()->center().toPoint();
  s.clock.t += 100;
  frame(w);
  EXPECT_FALSE(w.mute_rect());
  QTest::mouseClick(&w, Qt::LeftButton, {}, where);
  EXPECT_FALSE(s.prefs().muted);
}

TEST(Input, FocusLossWhilePilotingPauses) {
  for (bool helm : {false, true}) {
    Session s(true);
    s.prefs().exit_on_key = false;
    s.c().start(false);
    BattleWindow& w = s.window();
    if (helm) {
      ASSERT_TRUE(w.arena()->take_control());
    }
    key(w, Qt::Key_Shift);
    ASSERT_TRUE(w.arena()->boost_held);
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(&w, &out);
    EXPECT_FALSE(w.arena()->boost_held);
    EXPECT_EQ(s.c().session().paused, helm);
  }
}

TEST(Input, HelmGoesToTheWindowUnderThePointer) {
  Session s(true);
  s.prefs().display = "all";
  s.c().start(false);
  ASSERT_EQ(s.c().session().windows.size(), 2u);
  BattleWindow& left = s.window(0);
  BattleWindow& right = s.window(1);
  ASSERT_TRUE(left.arena()->take_control());

  s.cursor = right.geometry().center();
  tap(left, Qt::Key_Space);  // left has the helm: this releases it
  EXPECT_FALSE(left.arena()->player_id);
  tap(left, Qt::Key_Space);  // nobody has it: the window under the pointer takes a ship
  EXPECT_FALSE(left.arena()->player_id);
  ASSERT_TRUE(right.arena()->player_id);
  EXPECT_NEAR(right.arena()->pointer.x, 0.5, 0.01);
  EXPECT_NEAR(right.arena()->pointer.y, 0.5, 0.01);
  EXPECT_GT(right.hint_at(), 0);

  // From the right window, with the pointer back over the left one.
  s.cursor = left.geometry().center();
  ASSERT_TRUE(right.held().empty()) << "no key of the right window is down";
  tap(right, Qt::Key_Space);  // releases its own helm
  tap(right, Qt::Key_Space);
  EXPECT_TRUE(left.arena()->player_id);
  EXPECT_FALSE(right.arena()->player_id) << "one ship under the helm in the whole session";
}

TEST(Input, StoreLineOpensTheStorePageOnlyWhenThereIsOne) {
  for (std::string url : {std::string(), std::string("https://store.example/lumarch")}) {
    SCOPED_TRACE(url);
    Opener opener;
    QDesktopServices::setUrlHandler("https", &opener, "open");
    Session s(false, url);
    s.c().start(true);
    BattleWindow& w = s.window();
    tap(w, Qt::Key_Escape);
    frame(w);
    ASSERT_TRUE(w.purchase_rect());
    QTest::mouseClick(&w, Qt::LeftButton, {}, w.purchase_rect()->center().toPoint());
    QTest::mouseClick(&w, Qt::RightButton, {}, w.purchase_rect()->center().toPoint());
    QDesktopServices::unsetUrlHandler("https");
    if (url.empty()) {
      EXPECT_TRUE(opener.opened.isEmpty());
    } else {
      EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(QString::fromStdString(url))});
    }
  }
}

TEST(Input, ClosingTheWindowStopsTheSession) {
  Session s;
  s.c().start(true);
  s.window().close();
  EXPECT_TRUE(s.c().session().windows.empty());
  EXPECT_TRUE(s.c().launcher()->isVisible());
}

}  // namespace

int main(int argc, char** argv) {
  lumarch::testing::TempDir config{"lumarch-screens"};
  lumarch::testing::offscreen_screens(config.path / "screens.json");
  qputenv("QT_LOGGING_RULES", "qt.core.qobject.connect.warning=false");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "test_battle_window.moc"
