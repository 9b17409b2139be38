/*
 * Draws an Arena into an off-screen cairo image and judges the art by the brightness or colour of
 * the pixels that result. Each test empties the arena, sets up its subject by writing state
 * directly, and builds a Frame, whose constructor does all the drawing. Later changes to the arena
 * therefore need a new Frame. Time is never stepped: an age comes from moving a.time or a birth
 * time. Checks for a peak of 0 rely on the emptied world being drawn pure black.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "art_scenes.hpp"
#include "battle/arena.hpp"
#include "battle_scenes.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

namespace {

// A frame of a 1280 x 720 world, one pixel per unit.
class Frame {
 public:
  explicit Frame(const Arena& a)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1280, 720), cairo_surface_destroy) {
    cairo_t* ctx = cairo_create(surface_.get());
    a.render(ctx, 1280, 720);
    cairo_destroy(ctx);
    // Cairo requires a flush before the pixel data is read directly, as rgb() does.
    cairo_surface_flush(surface_.get());
  }
  std::array<int, 3> rgb(int x, int y) const {
    const auto* row =
        cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
    std::uint32_t v;
    // An RGB24 pixel is a 32-bit word in native byte order with red in bits 16 to 23, so shifting
    // the whole word works on either endianness. Nothing checks bounds: x must stay below 1280 and
    // y below 720.
    std::memcpy(&v, row + 4 * x, 4);
    return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
  }
  // Brightest channel in a box.
  int peak(int x0, int y0, int x1, int y1) const {
    // The upper bounds are exclusive, and an empty box gives 0.
    int best = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const auto c = rgb(x, y);
        best = std::max({best, c[0], c[1], c[2]});
      }
    return best;
  }
  // Pixels in a box that are clearly pink.
  int pink(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const auto c = rgb(x, y);
        // Green must be under half of red, in integer division: (200, 90, 120) counts because 90 <
        // 100, while (91, 45, 61) does not because 45 < 45 fails.
        n += c[0] > 90 && c[2] > 60 && c[1] < c[0] / 2;
      }
    return n;
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

// A world with nothing in it: no fighters, no backdrop.
void empty_world(Arena& a) {
  keep_only(a, {});
  a.stars.clear();
  a.rocks.clear();
}

}  // namespace

TEST(EffectsArt, RingsStayHiddenUntilTheirBirth) {
  Arena a(16.0 / 9, 1);
  empty_world(a);
  a.rings.push_back({640, 360, a.time + 0.3, 1.0, PINK, 100});
  EXPECT_EQ(Frame(a).peak(0, 0, 1280, 720), 0);
  a.time += 0.4;  // 0.1 s after birth
  EXPECT_GT(Frame(a).peak(0, 0, 1280, 720), 50);
}

TEST(EffectsArt, CollapseImplodesThenSendsWingsOnlyInTheirWindow) {
  struct Case {
    double age;
    bool octagons, wings;
  };
  for (const Case c :
       {Case{0.05, true, false}, Case{0.3, true, false}, Case{1.2, false, true}, Case{2.45, false, false}}) {
    Arena a(16.0 / 9, 1);
    empty_world(a);
    a.collapses.push_back({640, 360, a.time - c.age, 0});
    const Frame f(a);
    EXPECT_EQ(f.peak(560, 300, 720, 420) > 20, c.octagons) << c.age;  // within 80 of the wreck
    // The wings are sought at least 70 above or below the wreck. These bands share no rows with
    // the octagon box (300 to 420), so neither shape can pass for the other.
    const int wings = std::max(f.peak(440, 0, 840, 290), f.peak(440, 430, 840, 720));
    EXPECT_EQ(wings > 20, c.wings) << c.age;
  }
}

TEST(CrystalArt, InvisibleWhenNewOrSpentAndRibbonOnlyToALivingCollector) {
  for (const auto& [age, life, visible] :
       {std::tuple{0.0, 10.0, false}, std::tuple{2.0, 0.0, false}, std::tuple{2.0, 10.0, true}}) {
    Arena a(16.0 / 9, 1);
    empty_world(a);
    Crystal& c = a.add_crystal(640, 360, GREEN);
    c.px = c.x;
    c.py = c.y;
    c.age = age;
    c.life = life;
    EXPECT_EQ(Frame(a).peak(600, 320, 680, 400) > 0, visible) << age << " " << life;
  }

  for (bool collector_alive : {true, false}) {
    Arena a(16.0 / 9, 1);
    empty_world(a);
    Ship& s = place(a, 1, 500, 300);
    s.alive = collector_alive;
    s.shield = 0;
    Crystal& c = a.add_crystal(300, 300, GREEN);
    c.px = c.x;
    c.py = c.y;
    c.age = 2;
    c.collector = s.id;
    c.pull_duration = 0.25;
    c.pull_age = 0.125;  // halfway: the ribbon is at its strongest
    // The box starts 40 right of the crystal and ends 80 short of the ship's centre, so it tests
    // the gap that the ribbon has to cross.
    EXPECT_EQ(Frame(a).peak(340, 270, 420, 330) > 10, collector_alive) << collector_alive;
  }
}

TEST(AsteroidArt, AStandingRockTrailsItsSpeedLinesToTheWest) {
  Arena a(16.0 / 9, 1);
  empty_world(a);
  std::array<double, 9> shape;
  shape.fill(1);
  // With zero velocity there is no direction of travel to derive the lines from. The rock spans x
  // 610 to 670, and both boxes below begin 10 clear of it.
  a.asteroids.emplace_back(640, 360, 0, 0, 30, 0, 0, shape);
  const Frame f(a);
  EXPECT_GT(f.peak(540, 340, 600, 380), 10);  // the lines fade in towards the rock
  EXPECT_EQ(f.peak(680, 340, 800, 380), 0);
}

TEST(MothershipArt, ScaleAndChevronsFollowTheTier) {
  auto frame = [](int tier) {
    auto a = std::make_unique<Arena>(16.0 / 9, 1);
    empty_world(*a);
    a->ships[0]->alive = true;
    mothership_scene(*a, tier, BeamPhase::Idle);
    // std::move only casts here; the pointer is moved inside make_pair, after Frame(*a) has been
    // built, so *a is still valid while drawing.
    return std::make_pair(std::move(a), Frame(*a));
  };
  const auto [a0, tier0] = frame(0);
  const auto [a2, tier2] = frame(2);
  // The nose: 204 ahead at scale 1, 244.8 at scale 1.2.
  EXPECT_EQ(tier0.peak(480 + 215, 350, 480 + 235, 370), 0);
  // The noses end at 684 and 724.8, so the box from 695 to 715 lies beyond the first and within
  // the second.
  EXPECT_GT(tier2.peak(480 + 215, 350, 480 + 235, 370), 100);
  // The second stern chevron's upper arm, at frame (-142, -5.5).
  const int cx0 = int(480 - 142 * 1.0), cx2 = int(480 - 142 * 1.2);
  EXPECT_LT(tier0.peak(cx0 - 2, 360 - 8, cx0 + 2, 360 - 4), 40);
  EXPECT_GT(tier2.peak(cx2 - 2, int(360 - 8 * 1.2), cx2 + 2, int(360 - 4 * 1.2)), 80);
}

TEST(MothershipArt, CracksSpreadAsTheHullFalls) {
  auto cracks = [](double health, int crack) {
    Arena a(16.0 / 9, 1);
    empty_world(a);
    a.ships[0]->alive = true;
    Mothership& m = mothership_scene(a, 0, BeamPhase::Idle);
    m.hp = health * m.max_hp;
    m.siege_mix = m.recovery_mix = 0;
    // The middle of crack i, in frame units: xx + 9, 72 on its side.
    const double s = crack % 2 ? 1 : -1, xx = -100 + 48 * (crack / 2);
    // Even cracks lie on the upper side and odd ones on the lower, in pairs sharing xx. Crack 3
    // has s = 1 and xx = -52, which gives the point (437, 432).
    const int x = int(480 + xx + 9), y = int(360 + 72 * s);
    return Frame(a).pink(x - 8, y - 8, x + 8, y + 8);
  };
  for (int i = 0; i < 6; ++i) EXPECT_EQ(cracks(1.0, i), 0) << i;
  // At half health the first three of the six cracks show, so they must appear in index order, not
  // all at once.
  for (int i = 0; i < 3; ++i) EXPECT_GT(cracks(0.5, i), 3) << i;
  for (int i = 3; i < 6; ++i) EXPECT_EQ(cracks(0.5, i), 0) << i;
}

TEST(MothershipArt, TheBeamShowsOnlyWhenChargingOrFiring) {
  for (const auto& [phase, drawn] : {std::pair{BeamPhase::Idle, false}, std::pair{BeamPhase::Charge, true},
                                     std::pair{BeamPhase::Fire, true}}) {
    Arena a(16.0 / 9, 1);
    empty_world(a);
    a.ships[0]->alive = true;
    mothership_scene(a, 0, phase);
    // Along the beam's line (heading 0.05), between the nose and the veteran.
    int lit = 0;
    for (int x = 720; x < 820; x += 10) {
      const int y = int(360 + std::tan(0.05) * (x - 480 - 158));
      // Ten points are sampled, from x = 720 to 810, with y running from 364 to 368. At least six
      // must be lit for the beam to count as drawn, so a few dark gaps or stray bright spots do
      // not decide the result.
      lit += Frame(a).peak(x - 1, y - 2, x + 2, y + 3) > 10;
    }
    EXPECT_EQ(lit > 5, drawn) << int(phase);
  }
}
