#include <cairo.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "battle/arena.hpp"
#include "battle_scenes.hpp"
#include "raster/band_pool.hpp"
#include "raster/drawn_rows.hpp"
#include "raster/frame_buffer.hpp"
#include "raster/processors.hpp"

using namespace lumarch;
using namespace lumarch::scenes;

namespace {

// An RGB24 picture with pixel access.
class Image {
 public:
  Image(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), cairo_surface_destroy),
        ctx_(cairo_create(surface_.get()), cairo_destroy) {}
  cairo_t* ctx() { return ctx_.get(); }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }
  std::array<int, 3> rgb(int x, int y) const {
    cairo_surface_flush(surface_.get());
    const auto* row =
        cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
    std::uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return {int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)};
  }
  int brightness(int x, int y) const {
    const auto c = rgb(x, y);
    return std::max({c[0], c[1], c[2]});
  }
  // Brightest pixel of a rectangle.
  int peak(int x0, int y0, int x1, int y1) const {
    int best = 0;
    for (int y = std::max(0, y0); y < std::min(height(), y1); ++y)
      for (int x = std::max(0, x0); x < std::min(width(), x1); ++x) best = std::max(best, brightness(x, y));
    return best;
  }
  bool same_pixels(const Image& o) const {
    cairo_surface_flush(surface_.get());
    cairo_surface_flush(o.surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    return width() == o.width() && height() == o.height() &&
           std::memcmp(cairo_image_surface_get_data(surface_.get()),
                       cairo_image_surface_get_data(o.surface_.get()), std::size_t(stride) * height()) == 0;
  }
  // Pixels that differ between two pictures, as (x, y).
  std::vector<std::pair<int, int>> differences(const Image& o) const {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x)
        if (rgb(x, y) != o.rgb(x, y)) out.push_back({x, y});
    return out;
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> ctx_;
};

// A 1280 x 720 world drawn one pixel per unit, camera centred, no backdrop
// unless asked for, and every fighter gone but those placed afterwards.
void quiet_world(Arena& a, bool backdrop = false) {
  keep_only(a, {});
  if (!backdrop) {
    a.stars.clear();
    a.rocks.clear();
  }
}

Image render(const Arena& a, int scale = 1) {
  Image img(int(a.w) * scale, int(a.h) * scale);
  a.render(img.ctx(), img.width(), img.height());
  return img;
}

// Draw one ship by itself, at `scale` pixels per world unit around (200, 200).
Image ship_alone(Arena& a, const Ship& s, int scale) {
  Image img(400 * scale, 400 * scale);
  cairo_scale(img.ctx(), scale, scale);
  a.draw_ship(img.ctx(), s, 0, a.time);
  return img;
}

bool all_zero(const unsigned char* p, std::size_t n) {
  return std::all_of(p, p + n, [](unsigned char b) { return b == 0; });
}

}  // namespace

TEST(HullGeometry, OutlinesAndPortsPerDesign) {
  Arena a(16.0 / 9, 1);
  for (int style = 0; style < 6; ++style) {
    Ship s(0, 100, 200, 0, CYAN, style, 100);
    const ShipDesign& d = SHIP_DESIGNS[style];
    const Points outline = a.ship_points(s, 100, 200, 0);
    ASSERT_EQ(outline.size(), 2 * d.profile.size() - 2);
    // Symmetric about the axis: point i mirrors point n - i.
    const std::size_t n = outline.size();
    for (std::size_t i = 1; i < n; ++i) {
      EXPECT_NEAR(outline[i].x, outline[n - i].x, 1e-9);
      EXPECT_NEAR(outline[i].y - 200, 200 - outline[n - i].y, 1e-9);
    }
    EXPECT_NEAR(outline[0].x, 100 + 1.18 * d.nose(), 1e-9);

    const Points ports = a.engine_ports(s, 100, 200, 0);
    const Points tips = a.engine_tips(s, 100, 200, 0, 0);
    ASSERT_EQ(ports.size(), style == 5 ? 1u : 2u);
    ASSERT_EQ(tips.size(), ports.size());
    for (std::size_t k = 0; k < ports.size(); ++k) {
      EXPECT_NEAR(ports[k].x - tips[k].x, 11 + 2 * std::sin(double(s.id)), 1e-9);  // flame straight back
      EXPECT_NEAR(ports[k].y, tips[k].y, 1e-9);
    }
  }
}

TEST(HullGeometry, HullsGrowWithRankAndNarrowInTurns) {
  Arena a(16.0 / 9, 1);
  Ship s(0, 0, 0, 0, CYAN, 0, 100);
  const Vec2 unit_x[] = {{1, 0}}, unit_y[] = {{0, 1}};
  EXPECT_NEAR(a.local_points(s, 0, 0, 0, unit_x)[0].x, 1.18, 1e-12);
  s.morph = 3;
  EXPECT_NEAR(a.local_points(s, 0, 0, 0, unit_x)[0].x, 1.18 * 1.13, 1e-12);
  EXPECT_NEAR(a.local_points(s, 0, 0, 0, unit_y)[0].y, 1.18 * 1.23, 1e-12);
  s.omega = 1;
  EXPECT_NEAR(a.local_points(s, 0, 0, 0, unit_y)[0].y, 1.18 * 1.23 * 0.9, 1e-12);
  EXPECT_NEAR(a.local_points(s, 0, 0, 0, unit_x)[0].x, 1.18 * 1.13, 1e-12);  // length is kept
  // Turned by the heading and moved to the position.
  const Vec2 p = a.local_points(s, 10, 20, M_PI / 2, unit_x)[0];
  EXPECT_NEAR(p.x, 10, 1e-12);
  EXPECT_NEAR(p.y, 20 + 1.18 * 1.13, 1e-12);
}

TEST(DrawingRules, WakesThinLongHistoriesAndStarsRoundHalfToEven) {
  EXPECT_EQ(thinned_samples(2), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(thinned_samples(21), (std::vector<std::size_t>{0, 3, 6, 9, 12, 15, 18, 20}));
  EXPECT_EQ(thinned_samples(22), (std::vector<std::size_t>{0, 3, 6, 9, 12, 15, 18, 21}));
  EXPECT_EQ(thinned_samples(20).size(), 20u);

  EXPECT_DOUBLE_EQ(star_brightness(0.375), 0.13);
  EXPECT_DOUBLE_EQ(star_brightness(0.625), 0.13);
  EXPECT_DOUBLE_EQ(star_brightness(0.3), 0.105);
  EXPECT_DOUBLE_EQ(star_brightness(1.0), 0.18);
}

TEST(DrawingRules, WireDrawsNothingAtNegligibleOpacity) {
  Arena a(16.0 / 9, 1);
  const std::vector<Points> line{{{10, 10}, {90, 90}}};
  for (const auto& [alpha, visible] : {std::pair{0.001, false}, std::pair{0.05, true}}) {
    Image img(100, 100);
    a.wire(img.ctx(), line, PINK, alpha, 3, true);
    EXPECT_EQ(img.peak(0, 0, 100, 100) > 0, visible) << alpha;
  }
}

TEST(Frame, AnEmptyArenaShowsOnlyItsFaintBackdrop) {
  Arena a(16.0 / 9, 3);
  quiet_world(a, /*backdrop=*/true);
  const Image img = render(a);
  EXPECT_LE(img.peak(0, 0, img.width(), img.height()), 60);
  EXPECT_GT(img.peak(0, 0, img.width(), img.height()), 0);

  Arena b(16.0 / 9, 3);
  quiet_world(b);
  const Image black = render(b);
  EXPECT_EQ(black.peak(0, 0, black.width(), black.height()), 0);
}

TEST(Frame, AShipLightsItsPlaceInItsColour) {
  Arena a(16.0 / 9, 3);
  quiet_world(a);
  Ship& s = place(a, 2, 300, 400);  // purple
  s.alive = true;
  const Image img = render(a);
  int purple = 0;
  for (int y = 380; y < 420; ++y)
    for (int x = 270; x < 350; ++x) {
      const auto c = img.rgb(x, y);
      purple += c[2] > 150 && c[0] > 60 && c[1] < c[0];
    }
  EXPECT_GT(purple, 20);
  EXPECT_EQ(img.peak(700, 0, 1280, 300), 0);  // far from it all is black

  // The world maps onto any target shape per axis: twice as wide, same picture stretched.
  Image wide(2560, 720);
  a.render(wide.ctx(), 2560, 720);
  EXPECT_GT(wide.peak(540, 380, 700, 420), 150);
  EXPECT_EQ(wide.peak(100, 380, 400, 420), 0);
}

TEST(Frame, BoltsAreDrawnByKindAndAStandingBoltPointsEast) {
  Arena a(16.0 / 9, 3);
  quiet_world(a);
  a.bolts.emplace_back(200, 100, 0, 0, 0, GREEN);  // standing: a dash to its west
  Bolt lance(600, 100, 900, 0, 0, CYAN);
  lance.kind = BoltKind::Lance;
  a.bolts.push_back(lance);
  Bolt missile(900, 300, 0, 300, 0, PURPLE);
  missile.kind = BoltKind::Swarm;
  missile.guided = true;
  for (int i = 0; i < 5; ++i) missile.trail.push({900, 240.0 + 10 * i, a.time - 0.1 + 0.02 * i});
  a.bolts.push_back(missile);
  const Image img = render(a);
  EXPECT_GT(img.peak(185, 97, 198, 103), 100);
  EXPECT_EQ(img.peak(204, 90, 230, 110), 0);
  EXPECT_GT(img.rgb(580, 100)[2], 150);         // cyan lance shaft behind its tip
  EXPECT_GT(img.peak(895, 245, 905, 280), 20);  // the missile's wake
}

TEST(Readouts, HealthBarFillsSegmentsFromTheLeft) {
  struct Case {
    double health;
    std::array<int, 5> full;  // 1 full, 0 empty, 2 half
  };
  const Case cases[] = {{0.6, {1, 1, 1, 0, 0}}, {0.5, {1, 1, 2, 0, 0}}};
  for (const auto& c : cases) {
    Arena a(16.0 / 9, 1);
    Ship s(0, 400, 400, 0, GREEN, 0, 100);
    s.health_display = s.previous_health_display = c.health;
    Image img(1600, 1000);
    cairo_scale(img.ctx(), 4, 4);  // four pixels per unit
    a.draw_health_bar(img.ctx(), s, 100, 200, 1);
    const double extent = a.scaled_extent(s, true);
    const int top = int((200 - extent - 20) * 4), mid = top + 8;
    const double pitch = 52.0 / 5;
    for (int i = 0; i < 5; ++i) {
      const double left = 100 - 26 + i * pitch;
      const int first = int((left + 1.5) * 4), last = int((left + pitch - 3) * 4);
      const int b0 = img.brightness(first, mid), b1 = img.brightness(last, mid);
      switch (c.full[i]) {
        case 1:
          EXPECT_GT(b0, 150) << c.health << " segment " << i;
          EXPECT_GT(b1, 150) << c.health << " segment " << i;
          break;
        case 0: EXPECT_LT(b0, 60) << c.health << " segment " << i; break;
        case 2:
          EXPECT_GT(b0, 150) << c.health << " segment " << i;
          EXPECT_LT(b1, 60) << c.health << " segment " << i;
          break;
      }
    }
  }
}

TEST(Readouts, StayBelowTheTopOfTheView) {
  Arena a(16.0 / 9, 1);
  quiet_world(a);
  Ship& s = place(a, 1, 640, 70);  // near the top edge: the bar would leave the picture
  s.alive = true;
  s.shield = 0;
  ASSERT_LT(70 - a.scaled_extent(s, true) - 20, 10);
  const Image img = render(a, 2);
  EXPECT_GT(img.peak(2 * 620, 2 * 10, 2 * 660, 2 * 14), 150);  // bar top clamped to 10 units down
  EXPECT_EQ(img.peak(2 * 600, 0, 2 * 680, 2 * 7), 0);          // nothing above its backing
}

TEST(ShipArt, ChevronsAppearOnePerRoundUpToSix) {
  Arena a(16.0 / 9, 1);
  auto with_mix = [&](double mix) {
    Ship s(0, 200, 200, 0, CYAN, 0, 0);
    s.veteran_mix = mix;
    return ship_alone(a, s, 3);
  };
  EXPECT_FALSE(with_mix(2.5).same_pixels(with_mix(2.0)));
  EXPECT_FALSE(with_mix(2.5).same_pixels(with_mix(3.0)));
  EXPECT_TRUE(with_mix(6).same_pixels(with_mix(7)));
  EXPECT_TRUE(with_mix(0).same_pixels(with_mix(0.0005)));
}

TEST(ShipArt, ScarsCrackThePositiveSideFirst) {
  Arena a(16.0 / 9, 1);
  auto with_scars = [&](double mix) {
    Ship s(0, 200, 200, 0, CYAN, 3, 0);
    s.scar_mix = mix;
    s.shield = 0;  // keep the shield out of the picture
    return ship_alone(a, s, 2);
  };
  const Image clean = with_scars(0.35);
  const auto one_side = with_scars(0.5).differences(clean);
  ASSERT_FALSE(one_side.empty());
  for (const auto& [x, y] : one_side) EXPECT_GT(y, 2 * 200) << x << "," << y;  // +y of the ship frame
  const auto both = with_scars(1.0).differences(clean);
  EXPECT_TRUE(std::any_of(both.begin(), both.end(), [](const auto& p) { return p.second < 2 * 200; }));
}

TEST(Frame, DrawingIsRepeatableAndLeavesTheArenaAlone) {
  Arena a(16.0 / 9, 417), twin(16.0 / 9, 417);
  steps(a, 1680);
  steps(twin, 1680);
  a.accumulator = twin.accumulator = STEP / 3;  // mid-step blending
  const Image first = render(a);
  const Image second = render(a);
  EXPECT_TRUE(first.same_pixels(second));
  expect_same_state(a, twin);
}

// Scratch blocks of every size the allocator keeps differently, grown within
// their kind and across kinds: zero throughout when handed over, and every
// byte usable.
TEST(Frame, ZeroedBlocksStayZeroAsTheyGrow) {
  const std::pair<std::size_t, std::size_t> growths[] = {
      {1000, 3000},              // on the heap
      {40000, 100000},           // from the heap to pages of its own
      {100000, 300000},          // pages, grown in place or moved
      {300000, 3 << 20},         // pages to large pages
      {(1 << 20) + 1, 5 << 20},  // large pages, grown
  };
  for (const auto& [size, grown] : growths) {
    SCOPED_TRACE(std::to_string(size) + " to " + std::to_string(grown));
    auto* block = static_cast<unsigned char*>(allocate_zeroed(size));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(all_zero(block, size));
    // Used and cleared again, as scratch is between strokes.
    std::memset(block, 0xa5, size);
    std::memset(block, 0, size);
    block = static_cast<unsigned char*>(grow_zeroed(block, size, grown));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(all_zero(block, grown));
    std::memset(block, 0x5a, grown);
    EXPECT_EQ(block[grown - 1], 0x5a);
    free_zeroed(block, grown);
  }
}

// A window's frame buffer, large (asked of the system in large pages where it
// has them) or small: a plain image of the size asked, whole and writable, on
// which a frame comes out byte for byte as on cairo's own image, whether it is
// the buffer's first frame (all zero, so not cleared first; its memory set up
// beforehand on another thread, as a window's first paint does, or not) or
// follows an older one.
TEST(Frame, FrameBuffersDrawAsCairoImagesDo) {
  Arena arena(16.0 / 9, 417);
  for (int i = 0; i < 1680; ++i) arena.step(STEP);
  for (auto [width, height] : {std::pair{1920, 1080}, std::pair{160, 90}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    auto draw = [&, width = width, height = height](cairo_surface_t* s) {
      cairo_t* ctx = cairo_create(s);
      arena.render(ctx, width, height);
      cairo_destroy(ctx);
      cairo_surface_flush(s);
    };
    cairo_surface_t* fresh = create_frame_surface(width, height);
    cairo_surface_t* set_up = create_frame_surface(width, height);
    cairo_surface_t* used = create_frame_surface(width, height);
    cairo_surface_t* plain = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    std::thread(set_up_frame_pages, set_up).join();
    for (cairo_surface_t* s : {fresh, set_up, used}) {
      ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
      EXPECT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_RGB24);
      EXPECT_EQ(cairo_image_surface_get_width(s), width);
      EXPECT_EQ(cairo_image_surface_get_height(s), height);
    }
    const int stride = cairo_image_surface_get_stride(fresh);
    const std::size_t size = static_cast<std::size_t>(stride) * height;
    ASSERT_EQ(stride, cairo_image_surface_get_stride(plain));
    // Every byte can be written: an older frame's leftovers, drawn by someone
    // who says so.
    EXPECT_TRUE(take_untouched_frame(used));
    EXPECT_FALSE(take_untouched_frame(used));
    std::memset(cairo_image_surface_get_data(used), 0x5a, size);
    cairo_surface_mark_dirty(used);
    set_up_frame_pages(used);
    EXPECT_EQ(cairo_image_surface_get_data(used)[4096], 0x5a) << "a used buffer is left alone";
    EXPECT_TRUE(all_zero(cairo_image_surface_get_data(set_up), size));
    EXPECT_FALSE(take_untouched_frame(plain)) << "only a frame surface knows it is new";
    for (cairo_surface_t* s : {fresh, set_up, used, plain}) draw(s);
    EXPECT_FALSE(take_untouched_frame(fresh)) << "its first frame has been drawn";
    for (cairo_surface_t* s : {fresh, set_up, used})
      EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(s), cairo_image_surface_get_data(plain), size), 0);
    // The next frame into the same buffer clears what the first one drew.
    arena.step(STEP);
    for (cairo_surface_t* s : {fresh, plain}) draw(s);
    EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(fresh), cairo_image_surface_get_data(plain), size), 0);
    for (cairo_surface_t* s : {fresh, set_up, used, plain}) cairo_surface_destroy(s);
  }
}

// A frame drawn in place is an ARGB32 surface over part of a larger image
// (the window system's): it comes out opaque everywhere, as cairo's own clear
// to black and drawing make it, in the colours of a frame of its own, and
// nothing of the image around it is touched, its first frame or a later one.
TEST(Frame, AFrameOverPartOfALargerImageIsOpaqueAndKeepsToItsPlace) {
  Arena arena(16.0 / 9, 417);
  for (int i = 0; i < 1680; ++i) arena.step(STEP);
  const int width = 960, height = 540, left = 24, top = 10, image_width = width + 40,
            image_height = height + 20;
  const int stride = image_width * 4;
  std::vector<std::uint32_t> image(static_cast<std::size_t>(image_width) * image_height, 0x12345678u);
  cairo_surface_t* placed = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(image.data() + top * image_width + left), CAIRO_FORMAT_ARGB32, width,
      height, stride);
  Image own(width, height);
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    cairo_t* ctx = cairo_create(placed);
    arena.render(ctx, width, height);
    cairo_destroy(ctx);
    cairo_surface_flush(placed);
    arena.render(own.ctx(), width, height);
    int see_through = 0, unlike = 0, outside = 0;
    for (int y = 0; y < image_height; ++y) {
      for (int x = 0; x < image_width; ++x) {
        const std::uint32_t p = image[static_cast<std::size_t>(y) * image_width + x];
        if (x < left || x >= left + width || y < top || y >= top + height) {
          outside += p != 0x12345678u;
          continue;
        }
        see_through += p >> 24 != 0xff;
        const auto [r, g, b] = own.rgb(x - left, y - top);
        unlike += (p & 0xffffff) != static_cast<std::uint32_t>(r << 16 | g << 8 | b);
      }
    }
    EXPECT_EQ(see_through, 0);
    EXPECT_EQ(unlike, 0);
    EXPECT_EQ(outside, 0);
    arena.step(STEP);
  }
  cairo_surface_destroy(placed);
}

// The record of what a frame wrote clears, in an image that holds that frame,
// just the stretches of 16 columns it marked (runs across its words of marks
// too), to opaque black, and starts again from none; an image it does not
// hold is cleared whole.
TEST(Frame, TheNextFrameClearsOnlyTheStretchesTheLastOneMarked) {
  const int width = 2100, height = 3;  // three words of marks a row, the last one short
  std::vector<std::uint32_t> image(static_cast<std::size_t>(width) * height);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(image.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
  DrawnRows drawn;
  EXPECT_FALSE(drawn.begin(image.data(), 7, width, height)) << "a new image holds no frame of ours";
  struct Mark {
    int y, x0, x1;
  };
  const Mark marks[] = {{0, 0, 0}, {0, 15, 16}, {0, 1020, 1030}, {1, 2099, 2099}, {1, -5, 3}, {2, 40, 30}};
  for (const Mark& m : marks) drawn.mark(m.y, m.x0, m.x1);
  drawn.mark(5, 0, 10);  // beyond the frame: nothing
  // The stretches those marks cover, by row: [from, to) in pixels.
  const std::vector<std::pair<int, int>> cleared[] = {{{0, 32}, {1008, 1040}}, {{0, 16}, {2096, 2100}}, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; x += 16) {
      const bool expected = std::any_of(cleared[y].begin(), cleared[y].end(),
                                        [&](auto r) { return x >= r.first && x < r.second; });
      EXPECT_EQ(drawn.marked(y, x, x), expected) << y << "," << x;
    }

  std::fill(image.begin(), image.end(), 0x12345678u);
  ASSERT_TRUE(drawn.begin(image.data(), 7, width, height)) << "the same image holds the frame";
  drawn.clear_rows(surface, 0, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool in = std::any_of(cleared[y].begin(), cleared[y].end(),
                                  [&](auto r) { return x >= r.first && x < r.second; });
      ASSERT_EQ(image[static_cast<std::size_t>(y) * width + x], in ? 0xff000000u : 0x12345678u)
          << y << "," << x;
    }
  EXPECT_FALSE(drawn.marked(0, 0, width - 1)) << "the marks start again";

  // Another image, or one written by something else, is cleared whole.
  for (auto [serial, forget] : {std::pair{8, false}, std::pair{8, true}}) {
    std::fill(image.begin(), image.end(), 0x12345678u);
    if (forget) drawn.forget();
    EXPECT_FALSE(drawn.begin(image.data(), serial, width, height));
    drawn.clear_rows(surface, 0, height);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](std::uint32_t p) { return p == 0xff000000u; }));
  }
  cairo_surface_destroy(surface);
}

// Each thread that draws, the caller's included, runs the job once, however
// many of the pool's threads are in use.
TEST(BandPool, OnEachRunsOnceOnEveryDrawingThread) {
  BandPool pool(3);
  for (int threads : {4, 2, 1}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    pool.use(threads);
    std::mutex mutex;
    std::vector<std::thread::id> ran;
    pool.on_each([&] {
      std::lock_guard lock(mutex);
      ran.push_back(std::this_thread::get_id());
    });
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(threads));
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(std::adjacent_find(ran.begin(), ran.end()), ran.end()) << "a thread ran it twice";
    EXPECT_TRUE(std::binary_search(ran.begin(), ran.end(), std::this_thread::get_id()));
  }
}

// The processors counted are those the process may use, not the machine's.
TEST(BandPool, ThreadsComeFromTheProcessorsTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  const std::vector<int> all = usable_processors();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(CPU_COUNT(&saved)));
  for (int cpu : all) EXPECT_TRUE(CPU_ISSET(cpu, &saved)) << cpu;

  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(all.back(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // as taskset would start the program
  EXPECT_EQ(usable_processors(), std::vector<int>{all.back()});
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// Readying the frame threads draws on their scratch, which must be left as
// the next frame needs it: the same frame comes out byte for byte.
TEST(Frame, ReadyingTheFrameThreadsLeavesFramesAsTheyWere) {
  Arena a(16.0 / 9, 5);
  steps(a, 1200);
  Image before(960, 540), after(960, 540);  // drawn in bands
  a.render(before.ctx(), before.width(), before.height());
  warm_frame_threads(3840, 2160);
  warm_frame_threads(960, 540);  // once is all it does
  a.render(after.ctx(), after.width(), after.height());
  EXPECT_TRUE(before.same_pixels(after));
}
