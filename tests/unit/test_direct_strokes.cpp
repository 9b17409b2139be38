// Strokes drawn straight into the pixels against the same strokes through cairo,
// and the cases where the direct path must step aside.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "raster/direct_strokes.hpp"

using namespace lumarch;

namespace {

constexpr int W = 72, H = 48;
constexpr Color CYAN{0.2, 0.95, 1.0};
constexpr std::uint32_t BACKGROUND = 0x00302010;  // an older frame's colour

struct Canvas {
  int w, h;
  cairo_surface_t* surface;
  cairo_t* ctx;
  explicit Canvas(int width = W, int height = H)
      : w(width),
        h(height),
        surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)),
        ctx(cairo_create(surface)) {
    cairo_surface_flush(surface);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) std::memcpy(row(y) + 4 * x, &BACKGROUND, 4);
    cairo_surface_mark_dirty(surface);
    cairo_set_line_cap(ctx, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(ctx, CAIRO_LINE_JOIN_ROUND);
    cairo_set_antialias(ctx, CAIRO_ANTIALIAS_BEST);
  }
  ~Canvas() {
    cairo_destroy(ctx);
    cairo_surface_destroy(surface);
  }
  unsigned char* row(int y) {
    return cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  }
  std::uint32_t at(int x, int y) {
    cairo_surface_flush(surface);
    std::uint32_t p;
    std::memcpy(&p, row(y) + 4 * x, 4);
    return p & 0xffffff;
  }
};

int channel_gap(std::uint32_t p, std::uint32_t q) {
  int worst = 0;
  for (int shift : {0, 8, 16})
    worst = std::max(worst, std::abs(int(p >> shift & 255) - int(q >> shift & 255)));
  return worst;
}

struct Comparison {
  int lit;     // pixels the reference changed
  int beyond;  // pixels off by more than 8/255 in some channel
  int worst;   // the largest difference, out of 255
};

Comparison compare(Canvas& direct, Canvas& reference) {
  Comparison c{0, 0, 0};
  for (int y = 0; y < reference.h; ++y)
    for (int x = 0; x < reference.w; ++x) {
      const int gap = channel_gap(direct.at(x, y), reference.at(x, y));
      c.lit += reference.at(x, y) != BACKGROUND;
      c.beyond += gap > 8;
      c.worst = std::max(c.worst, gap);
    }
  return c;
}

void cairo_wire(cairo_t* ctx, const std::vector<Points>& paths, bool close, double width, double alpha) {
  for (const Points& p : paths) {
    cairo_move_to(ctx, p[0].x, p[0].y);
    for (std::size_t i = 1; i < p.size(); ++i) cairo_line_to(ctx, p[i].x, p[i].y);
    if (close) cairo_close_path(ctx);
  }
  cairo_set_source_rgba(ctx, CYAN.r, CYAN.g, CYAN.b, alpha);
  cairo_set_line_width(ctx, width);
  cairo_stroke(ctx);
}

// Cairo's gradient of CYAN with the opacity running through the stops.
cairo_pattern_t* cyan_fade(cairo_pattern_t* gradient, std::span<const DirectStrokes::Stop> stops) {
  for (const DirectStrokes::Stop& stop : stops)
    cairo_pattern_add_color_stop_rgba(gradient, stop.at, CYAN.r, CYAN.g, CYAN.b, stop.alpha);
  return gradient;
}

struct Case {
  std::string name;
  std::vector<Points> paths;
  bool close;
  double width, alpha, halo;
  bool stretched = false;  // drawn through a turn and unequal scales, which make the pen an ellipse
};

void stretch(cairo_t* ctx) {
  cairo_translate(ctx, 36, 24);
  cairo_rotate(ctx, 0.6);
  cairo_scale(ctx, 1.3, 1.05);
  cairo_translate(ctx, -36, -24);
}

TEST(DirectStrokes, MatchCairoStrokesUpToAFewEdgePixels) {
  const Case cases[] = {
      {"joint", {{{6, 6}, {40, 30}, {66, 8}}}, false, 1.4, 0.9, 0},
      {"closed", {{{10, 10}, {60, 14}, {36, 40}}}, true, 1.25, 0.89, 0},
      {"hairline", {{{3, 44}, {69, 2}}}, false, 0.55, 1, 0},
      {"wide", {{{12, 24}, {60, 24}}, {{20, 6}, {20, 42}}}, false, 6, 0.7, 0},
      {"with halo", {{{8, 40}, {30, 8}, {64, 36}}}, false, 1.4, 0.88, 1.4 * 2.7},
      {"dot", {{{30, 20}, {30, 20}}}, false, 7, 1, 0},
      {"stretched",
       {{{14, 10}, {40, 30}, {58, 12}}, {{20, 36}, {52, 38}}},
       false,
       1.1,
       0.85,
       1.1 * 2.7,
       true},
      {"stretched wide", {{{16, 24}, {56, 24}}, {{36, 8}, {36, 40}}}, false, 5, 0.8, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas direct, reference;
    if (c.stretched) {
      stretch(direct.ctx);
      stretch(reference.ctx);
    }
    {
      const DirectStrokes::Scope scope(direct.ctx, 0, H);
      DirectStrokes* strokes = DirectStrokes::for_context(direct.ctx);
      ASSERT_NE(strokes, nullptr);
      strokes->stroke(c.paths, c.close, c.width, CYAN, c.alpha, c.halo, c.alpha * 0.075);
    }
    if (c.halo > 0) cairo_wire(reference.ctx, c.paths, c.close, c.halo, c.alpha * 0.075);
    cairo_wire(reference.ctx, c.paths, c.close, c.width, c.alpha);
    const auto [lit, beyond, worst] = compare(direct, reference);
    // Small fixtures are nearly all edge: a few in ten edge pixels may miss by
    // more than 8/255 (joints and caps most), none by much.
    EXPECT_GT(lit, 10);
    EXPECT_LE(beyond, lit / 10) << beyond << " of " << lit << " lit pixels beyond 8/255";
    EXPECT_LE(worst, 64);
  }
}

// A display whose shape is not quite the world's scales x and y a hair apart:
// 2560x1080 by a rounding error, a 1366x768 window at 1.25 (a 1708x960 buffer)
// by a few parts in ten thousand. Thin pens stay round there, faded strokes
// included, and still look as cairo's; a pen wide enough for the difference to
// show takes the ellipse, as under plainly unequal scales.
TEST(DirectStrokes, NearlyEqualScalesKeepThePenRound) {
  struct Scales {
    const char* name;
    double sx, sy;
    bool faded_direct;       // whether a thin faded stroke is drawn directly
    bool wide_faded_direct;  // and one 30 wide
  };
  const Scales scales[] = {{"a rounding error", 2560.0 / 2560.0000000000005, 1, true, true},
                           {"fractional scaling", 1708.0 / 1366, 960.0 / 768, true, true},
                           {"a few parts in a thousand", 1.0, 1.0 + 1.0 / 300, true, false},
                           {"plainly unequal", 1.3, 1.0, false, false}};
  const DirectStrokes::Stop stops[] = {{0, 0.1}, {0.5, 1}, {1, 0.3}};
  const std::vector<Points> paths{{{6, 6}, {30, 26}, {52, 8}}, {{8, 34}, {50, 30}}};
  for (const Scales& s : scales) {
    SCOPED_TRACE(s.name);
    // Under plainly unequal scales the pen is the ellipse, compared above.
    for (const double width : s.faded_direct ? std::vector{1.4, 30.0} : std::vector<double>{}) {
      SCOPED_TRACE("width " + std::to_string(width));
      Canvas direct, reference;
      cairo_scale(direct.ctx, s.sx, s.sy);
      cairo_scale(reference.ctx, s.sx, s.sy);
      const DirectStrokes::Scope scope(direct.ctx, 0, H);
      DirectStrokes* strokes = DirectStrokes::for_context(direct.ctx);
      ASSERT_NE(strokes, nullptr);
      ASSERT_TRUE(strokes->stroke(paths, false, width, CYAN, 0.85, 0, 0));
      cairo_wire(reference.ctx, paths, false, width, 0.85);
      auto [lit, beyond, worst] = compare(direct, reference);
      EXPECT_GT(lit, 10);
      EXPECT_LE(beyond, lit / 10) << beyond << " of " << lit << " lit pixels beyond 8/255";
      EXPECT_LE(worst, 64);
    }
    // The faded stroke, which only a round pen draws directly.
    const Vec2 p{4, 4}, q{60, 30};
    {
      // Only asked whether it would draw: the picture is not looked at.
      Canvas scratch;
      cairo_scale(scratch.ctx, s.sx, s.sy);
      const DirectStrokes::Scope wide(scratch.ctx, 0, H);
      DirectStrokes* strokes = DirectStrokes::for_context(scratch.ctx);
      std::vector<Vec2> device;
      for (const Vec2& v : paths[0]) device.push_back(strokes->to_device(v));
      EXPECT_EQ(strokes->stroke_faded(device, 30, CYAN, p, q, stops), s.wide_faded_direct);
    }
    Canvas direct, reference;
    cairo_scale(direct.ctx, s.sx, s.sy);
    cairo_scale(reference.ctx, s.sx, s.sy);
    const DirectStrokes::Scope scope(direct.ctx, 0, H);
    DirectStrokes* strokes = DirectStrokes::for_context(direct.ctx);
    ASSERT_NE(strokes, nullptr);
    std::vector<Vec2> device;
    for (const Vec2& v : paths[0]) device.push_back(strokes->to_device(v));
    EXPECT_EQ(strokes->stroke_faded(device, 2, CYAN, p, q, stops), s.faded_direct);
    if (!s.faded_direct) continue;
    cairo_pattern_t* fade = cyan_fade(cairo_pattern_create_linear(p.x, p.y, q.x, q.y), stops);
    for (const Vec2& v : paths[0]) cairo_line_to(reference.ctx, v.x, v.y);
    cairo_set_source(reference.ctx, fade);
    cairo_set_line_width(reference.ctx, 2);
    cairo_stroke(reference.ctx);
    cairo_pattern_destroy(fade);
    const auto [lit, beyond, worst] = compare(direct, reference);
    EXPECT_GT(lit, 10);
    EXPECT_LE(beyond, lit / 10) << beyond << " of " << lit << " lit pixels beyond 8/255";
    EXPECT_LE(worst, 64);
  }
}

// A fill under a linear gradient, as cairo paints the gradient through a clip
// to the same polygon: plain, under a turn and unequal scales, and with the
// gradient's ends off the polygon.
TEST(DirectStrokes, FadedFillsMatchCairo) {
  struct Case {
    const char* name;
    bool stretched;
    Vec2 p, q;
  };
  const Case cases[] = {{"plain", false, {20, 10}, {50, 36}},
                        {"turned and stretched", true, {14, 24}, {58, 24}},
                        {"a narrow band", false, {30, 20}, {38, 20}}};
  const std::vector<Points> hull{{{8, 6}, {60, 14}, {44, 26}, {62, 40}, {12, 38}}};
  const DirectStrokes::Stop stops[] = {{0, 0}, {0.5, 0.8}, {1, 0.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas direct, reference;
    if (c.stretched) {
      stretch(direct.ctx);
      stretch(reference.ctx);
    }
    {
      const DirectStrokes::Scope scope(direct.ctx, 0, H);
      ASSERT_TRUE(DirectStrokes::for_context(direct.ctx)->fill_faded(hull, CYAN, c.p, c.q, stops));
    }
    cairo_pattern_t* fade = cyan_fade(cairo_pattern_create_linear(c.p.x, c.p.y, c.q.x, c.q.y), stops);
    cairo_move_to(reference.ctx, hull[0][0].x, hull[0][0].y);
    for (const Vec2& v : hull[0]) cairo_line_to(reference.ctx, v.x, v.y);
    cairo_close_path(reference.ctx);
    cairo_clip(reference.ctx);
    cairo_set_source(reference.ctx, fade);
    cairo_paint(reference.ctx);
    cairo_pattern_destroy(fade);
    const auto [lit, beyond, worst] = compare(direct, reference);
    // As with plain fills, cairo's fifteen sample rows put a few edge pixels a
    // little off the exact share; inside, only rounding differs.
    EXPECT_GT(lit, 300);
    EXPECT_LE(beyond, lit / 50) << beyond << " of " << lit << " lit pixels beyond 8/255";
    EXPECT_LE(worst, 24);
  }
  // Ends too close for a direction are left to cairo.
  Canvas canvas;
  const DirectStrokes::Scope scope(canvas.ctx, 0, H);
  EXPECT_FALSE(DirectStrokes::for_context(canvas.ctx)->fill_faded(hull, CYAN, {30, 20}, {30, 20}, stops));
}

// Paths of one stroke that lie side by side, their edges meeting inside a row
// or column of pixels, as parallel dashes of a spread shot do: cairo covers
// that row as the union does, and so must the direct stroke, with no dark seam
// between them. Crossing paths and one path's own joints stay as cairo has them.
TEST(DirectStrokes, PathsSideBySideLeaveNoSeam) {
  struct Pair {
    const char* name;
    std::vector<Points> paths;
    double width;
  };
  const Pair pairs[] = {
      {"rows meeting halfway", {{{8, 20.5}, {64, 20.5}}, {{8, 22.5}, {64, 22.5}}}, 2},
      {"rows meeting a quarter in", {{{8, 20.25}, {64, 20.25}}, {{8, 22.25}, {64, 22.25}}}, 2},
      {"columns", {{{30.5, 4}, {30.5, 44}}, {{33.0, 4}, {33.0, 44}}}, 2.5},
      {"slanted", {{{6, 10}, {60, 30}}, {{6, 12.4}, {60, 32.4}}}, 2.2},
      {"crossing", {{{6, 6}, {66, 42}}, {{6, 42}, {66, 6}}}, 1.6},
      {"a joint", {{{6, 40}, {36, 8}, {66, 40}}}, 1.6},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    Canvas direct, reference;
    {
      const DirectStrokes::Scope scope(direct.ctx, 0, H);
      ASSERT_TRUE(DirectStrokes::for_context(direct.ctx)->stroke(pair.paths, false, pair.width, CYAN, 0.9));
    }
    cairo_wire(reference.ctx, pair.paths, false, pair.width, 0.9);
    const auto [lit, beyond, worst] = compare(direct, reference);
    // Taking the larger share where the paths meet left them 55 to 108 levels
    // apart there; thin lines crossing at a slant differ by up to 28 anyway.
    EXPECT_GT(lit, 50);
    EXPECT_LE(beyond, lit / 6) << beyond << " of " << lit << " lit pixels beyond 8/255";
    EXPECT_LE(worst, 32);
  }
}

// A soft disc under a radial gradient, as cairo fills a circle under one: in
// the middle, cut by the frame's edges, under a shift and scale, and with a
// step in its stops.
TEST(DirectStrokes, GlowsMatchCairoRadialGradients) {
  struct Glow {
    const char* name;
    Vec2 centre;
    double radius, scale;
    std::vector<DirectStrokes::Stop> stops;
  };
  const Glow glows[] = {
      {"pickup", {36, 24}, 20, 1, {{0, 0.24}, {0.4, 0.13}, {1, 0}}},
      {"bright and large", {30, 20}, 14, 2.2, {{0, 1}, {0.5, 0.6}, {1, 0}}},
      {"over the corner", {4, 44}, 18, 1, {{0, 0.9}, {1, 0.1}}},
      {"a step", {36, 24}, 22, 1, {{0, 0.8}, {0.5, 0.8}, {0.5, 0.3}, {1, 0}}},
  };
  for (const Glow& g : glows) {
    SCOPED_TRACE(g.name);
    Canvas direct, reference;
    cairo_scale(direct.ctx, g.scale, g.scale);
    cairo_scale(reference.ctx, g.scale, g.scale);
    {
      const DirectStrokes::Scope scope(direct.ctx, 0, H);
      ASSERT_TRUE(DirectStrokes::for_context(direct.ctx)->glow(g.centre, g.radius, CYAN, g.stops));
    }
    cairo_pattern_t* fade = cyan_fade(
        cairo_pattern_create_radial(g.centre.x, g.centre.y, 0, g.centre.x, g.centre.y, g.radius), g.stops);
    cairo_set_source(reference.ctx, fade);
    cairo_arc(reference.ctx, g.centre.x, g.centre.y, g.radius, 0, 2 * M_PI);
    cairo_fill(reference.ctx);
    cairo_pattern_destroy(fade);
    const auto [lit, beyond, worst] = compare(direct, reference);
    // The colour is taken at the pixel's centre as pixman takes it, so only
    // rounding tells the two apart.
    EXPECT_GT(lit, 300);
    EXPECT_EQ(beyond, 0);
    EXPECT_LE(worst, 3);
  }
  // A glow the transform would squash into an ellipse is left to cairo.
  Canvas squashed;
  cairo_scale(squashed.ctx, 1.3, 1);
  const DirectStrokes::Scope scope(squashed.ctx, 0, H);
  const DirectStrokes::Stop stops[] = {{0, 1}, {1, 0}};
  EXPECT_FALSE(DirectStrokes::for_context(squashed.ctx)->glow({30, 20}, 10, CYAN, stops));
}

TEST(DirectStrokes, FillPolygonsAsCairoDoes) {
  struct Shape {
    const char* name;
    std::vector<Points> polygons;
    int width = W, height = H;
  };
  const Shape shapes[] = {
      {"a triangle", {{{8, 6}, {60, 14}, {20, 40}}}},
      {"an arrowhead, not convex", {{{10, 10}, {62, 24}, {10, 38}, {26, 24}}}},
      {"off both sides", {{{-20, 5}, {30, 12}, {-10, 44}}, {{W - 20, 2}, {W + 25, 20}, {W - 5, 46}}}},
      {"off the top", {{{30, -30}, {50, 20}, {10, 20}}}},
      // So wide that the fill is gathered ten rows at a time: edges cross the
      // strips' joins, steeply and shallowly, on whole rows and mid-pixel.
      {"wide, in strips",
       {{{5, 1.3}, {2990, 9.7}, {1400, 20.6}}, {{2300, 20.8}, {2950, 12}, {2980, 20.5}}},
       3000,
       21},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Canvas direct(shape.width, shape.height), reference(shape.width, shape.height);
    {
      const DirectStrokes::Scope scope(direct.ctx, 0, shape.height);
      ASSERT_TRUE(DirectStrokes::for_context(direct.ctx)->fill(shape.polygons, CYAN, 0.9));
    }
    cairo_set_source_rgba(reference.ctx, CYAN.r, CYAN.g, CYAN.b, 0.9);
    for (const Points& p : shape.polygons) {
      cairo_move_to(reference.ctx, p[0].x, p[0].y);
      for (const Vec2& v : p) cairo_line_to(reference.ctx, v.x, v.y);
      cairo_close_path(reference.ctx);
    }
    cairo_fill(reference.ctx);
    const auto [lit, beyond, worst] = compare(direct, reference);
    // Cairo samples fifteen rows to a pixel, so along a shallow edge it sits up
    // to half a sample off the exact share: a few edge pixels, never by much.
    EXPECT_GT(lit, 100);
    EXPECT_LE(beyond, lit / 10) << beyond << " of " << lit << " lit pixels beyond 8/255";
    EXPECT_LE(worst, 24);
  }
}

// A stroke that leaves the frame on the right must not reappear on the left of
// the next row, and rows outside the band must stay as they were.
TEST(DirectStrokes, KeepToTheFrameAndTheBand) {
  Canvas canvas;
  cairo_rectangle(canvas.ctx, 0, 16, W, 16);
  cairo_clip(canvas.ctx);
  {
    const DirectStrokes::Scope scope(canvas.ctx, 16, 32);
    DirectStrokes* strokes = DirectStrokes::for_context(canvas.ctx);
    ASSERT_NE(strokes, nullptr);
    const std::vector<Points> paths{{{40, 20}, {W + 30, 20}},    // off the right edge
                                    {{W - 2, 10}, {W - 2, 40}},  // along it, across the band's edges
                                    {{-20, 28}, {10, 28}}};      // in from the left
    strokes->stroke(paths, false, 5, CYAN, 1, 9, 0.3);
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool near_stroke =
          (y >= 14 && y <= 26 && x >= 32) || x >= W - 9 || (y >= 22 && y <= 34 && x <= 17);
      if (y < 16 || y >= 32 || !near_stroke) {
        EXPECT_EQ(canvas.at(x, y), BACKGROUND) << "pixel " << x << ", " << y;
      }
    }
  EXPECT_NE(canvas.at(W - 1, 20), BACKGROUND);
  EXPECT_NE(canvas.at(0, 28), BACKGROUND);
}

// Where a direct stroke could differ from cairo's in kind, cairo draws.
TEST(DirectStrokes, StepAsideForAnythingButAPlainTarget) {
  Canvas canvas;
  EXPECT_EQ(DirectStrokes::for_context(canvas.ctx), nullptr) << "no frame has opened a scope";
  const DirectStrokes::Scope scope(canvas.ctx, 0, H);
  EXPECT_NE(DirectStrokes::for_context(canvas.ctx), nullptr);

  struct Setup {
    const char* name;
    void (*apply)(cairo_t*);
    bool direct;
  };
  const Setup setups[] = {
      {"one scale and a shift",
       [](cairo_t* c) {
         cairo_translate(c, 7, -3);
         cairo_scale(c, 2.5, 2.5);
       },
       true},
      {"a turn", [](cairo_t* c) { cairo_rotate(c, 0.3); }, true},
      {"a mirror", [](cairo_t* c) { cairo_scale(c, -1, 1); }, true},
      {"unequal scales", [](cairo_t* c) { cairo_scale(c, 2, 1); }, true},
      {"a shear",
       [](cairo_t* c) {
         cairo_matrix_t m;
         cairo_matrix_init(&m, 1, 0, 0.4, 1, 0, 0);
         cairo_transform(c, &m);
       },
       true},
      {"a clip of its own",
       [](cairo_t* c) {
         cairo_arc(c, 30, 20, 10, 0, 6.3);
         cairo_clip(c);
       },
       false},
      {"a group", [](cairo_t* c) { cairo_push_group(c); }, false},
      {"another operator", [](cairo_t* c) { cairo_set_operator(c, CAIRO_OPERATOR_ADD); }, false},
  };
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.name);
    cairo_save(canvas.ctx);
    s.apply(canvas.ctx);
    EXPECT_EQ(DirectStrokes::for_context(canvas.ctx) != nullptr, s.direct);
    if (cairo_get_group_target(canvas.ctx) != cairo_get_target(canvas.ctx))
      cairo_pattern_destroy(cairo_pop_group(canvas.ctx));
    cairo_restore(canvas.ctx);
  }
}

// A frame of either format with guard bytes before and after its pixels, so
// that a write outside it shows without a sanitizer.
struct GuardedFrame {
  static constexpr std::size_t GUARD = 4096;
  static constexpr unsigned char MARK = 0xa5;
  const int stride;
  std::vector<unsigned char> bytes;
  cairo_surface_t* surface;
  cairo_t* ctx;
  explicit GuardedFrame(cairo_format_t format)
      : stride(cairo_format_stride_for_width(format, W)),
        bytes(2 * GUARD + static_cast<std::size_t>(stride) * H, MARK),
        surface(cairo_image_surface_create_for_data(bytes.data() + GUARD, format, W, H, stride)),
        ctx(cairo_create(surface)) {
    // Opaque in RGB24 as the direct path leaves it; premultiplied in ARGB32.
    const std::uint32_t background = format == CAIRO_FORMAT_RGB24 ? 0xff302010 : 0x80281808;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) std::memcpy(row(y) + 4 * x, &background, 4);
    cairo_surface_mark_dirty(surface);
  }
  ~GuardedFrame() {
    cairo_destroy(ctx);
    cairo_surface_destroy(surface);
  }
  unsigned char* row(int y) { return bytes.data() + GUARD + static_cast<std::size_t>(y) * stride; }
  std::vector<unsigned char> rows(int top, int bottom) {
    cairo_surface_flush(surface);
    return {row(top), row(bottom)};
  }
  bool guards_intact() const {
    const auto marked = [](unsigned char b) { return b == MARK; };
    return std::all_of(bytes.begin(), bytes.begin() + GUARD, marked) &&
           std::all_of(bytes.end() - GUARD, bytes.end(), marked);
  }
};

enum class Drawing { stroke, wide_closed_stroke, fill, faded_fill, faded, glow };

// Draws the paths directly into the rows [top, bottom) of the frame under the
// transform. A call that declines (gives false) must leave the frame as it was.
void draw_directly(GuardedFrame& frame, void (*transform)(cairo_t*), int top, int bottom, Drawing drawing,
                   const std::vector<Points>& paths) {
  if (top > 0 || bottom < H) {
    cairo_rectangle(frame.ctx, 0, top, W, bottom - top);
    cairo_clip(frame.ctx);
  }
  transform(frame.ctx);
  const DirectStrokes::Scope scope(frame.ctx, top, bottom);
  DirectStrokes* direct = DirectStrokes::for_context(frame.ctx);
  ASSERT_NE(direct, nullptr);
  auto call = [&](auto draw) {
    const auto before = frame.rows(0, H);
    if (!draw()) {
      EXPECT_TRUE(frame.rows(0, H) == before) << "declined, yet drew";
    }
  };
  const DirectStrokes::Stop stops[] = {{0, 0.2}, {0.6, 1}, {1, 0.5}};
  switch (drawing) {
    case Drawing::stroke:
      call([&] { return direct->stroke(paths, false, 1.4, CYAN, 0.9, 1.4 * 2.7, 0.07); });
      break;
    case Drawing::wide_closed_stroke: call([&] { return direct->stroke(paths, true, 6, CYAN, 0.8); }); break;
    case Drawing::fill: call([&] { return direct->fill(paths, CYAN, 0.9); }); break;
    case Drawing::faded_fill:
      call([&] { return direct->fill_faded(paths, CYAN, {4, 4}, {W - 4, H - 4}, stops); });
      break;
    case Drawing::faded:
      for (const Points& path : paths) {
        std::vector<Vec2> device;
        for (const Vec2& v : path) device.push_back(direct->to_device(v));
        call([&] { return direct->stroke_faded(device, 2, CYAN, {4, 4}, {W - 4, H - 4}, stops); });
      }
      break;
    case Drawing::glow:
      // Centred on a path's first point, reaching out to its second.
      for (const Points& path : paths) {
        if (path.empty()) continue;
        const double radius = path.size() > 1 ? std::hypot(path[1].x - path[0].x, path[1].y - path[0].y) : 6;
        call([&] { return direct->glow(path[0], radius, CYAN, stops); });
      }
      break;
  }
}

// Points that are not numbers, infinite or absurdly far out, and degenerate
// paths, under a few transforms, in bands of the frame and in both formats.
// Nothing may be written outside the band, let alone the frame, and a path
// with a point that is not finite draws nothing: the picture is the one its
// finite paths alone give, which is no picture at all when there are none.
TEST(DirectStrokes, HostileGeometryNeverWritesOutOfPlace) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double INF = std::numeric_limits<double>::infinity();
  constexpr double MAX = std::numeric_limits<double>::max();
  constexpr double TWO31 = 2147483648.0;
  const std::pair<const char*, std::vector<Points>> geometries[] = {
      {"NaN x", {{{10, 10}, {NaN, 20}, {40, 30}}}},
      {"NaN y", {{{10, 10}, {20, NaN}, {40, 30}}}},
      {"all NaN", {{{NaN, NaN}, {NaN, NaN}, {NaN, NaN}}}},
      {"+inf x", {{{10, 10}, {INF, 20}, {40, 30}}}},
      {"-inf y", {{{10, 40}, {30, -INF}, {60, 30}}}},
      {"infinite both ways", {{{-INF, -INF}, {INF, INF}, {30, 30}}}},
      {"one of two NaN", {{{10, 10}, {NaN, 20}, {40, 30}}, {{20, 30}, {50, 44}, {64, 8}}}},
      {"1e12", {{{10, 10}, {1e12, 20}, {40, 30}}}},
      {"-1e12 across", {{{-1e12, 24}, {1e12, 25}, {36, 40}}}},
      {"about 2^31",
       {{{TWO31 - 0.5, 20}, {-TWO31 - 0.5, 24}, {30, TWO31 + 0.5}}, {{20, -TWO31 + 0.25}, {21, TWO31 - 1}}}},
      {"1e300", {{{-1e300, 20}, {1e300, 30}, {36, 1e300}}}},
      {"the largest double", {{{10, 10}, {MAX, 20}, {40, -MAX}}}},
      {"a rise too small for a slope", {{{0, 0}, {50, 5e-324}, {60, 30}}}},
      {"a dot", {{{30, 20}, {30, 20}}}},
      {"a lone point", {{{30, 20}}}},
      {"no points", {{}}},
      {"no area", {{{10, 10}, {30, 20}, {50, 30}}}},
      {"a speck", {{{30, 20}, {30 + 1e-12, 20}, {30, 20 + 1e-12}}}},
  };
  const std::pair<const char*, void (*)(cairo_t*)> transforms[] = {
      {"identity", [](cairo_t*) {}},
      {"scale and shift",
       [](cairo_t* c) {
         cairo_translate(c, 7, -3);
         cairo_scale(c, 2.5, 2.5);
       }},
      {"turn and stretch", stretch},
      {"huge scale", [](cairo_t* c) { cairo_scale(c, 1e150, 1e150); }},
  };
  const std::pair<int, int> bands[] = {{0, H}, {16, 32}};
  const std::pair<const char*, Drawing> drawings[] = {
      {"stroke", Drawing::stroke},      {"wide closed stroke", Drawing::wide_closed_stroke},
      {"fill", Drawing::fill},          {"faded fill", Drawing::faded_fill},
      {"faded stroke", Drawing::faded}, {"glow", Drawing::glow}};
  const auto finite = [](const Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); };

  for (const auto& [geometry, paths] : geometries) {
    std::vector<Points> finite_paths;
    for (const Points& p : paths)
      if (std::all_of(p.begin(), p.end(), finite)) finite_paths.push_back(p);
    for (const auto& [transform_name, transform] : transforms)
      for (const auto& [top, bottom] : bands)
        for (const cairo_format_t format : {CAIRO_FORMAT_RGB24, CAIRO_FORMAT_ARGB32})
          for (const auto& [drawing_name, drawing] : drawings) {
            SCOPED_TRACE(std::string(geometry) + ", " + transform_name + ", rows " + std::to_string(top) +
                         "-" + std::to_string(bottom) +
                         (format == CAIRO_FORMAT_RGB24 ? ", RGB24" : ", ARGB32") + ", " + drawing_name);
            GuardedFrame frame(format), expected(format);
            const auto above = frame.rows(0, top), below = frame.rows(bottom, H);
            draw_directly(frame, transform, top, bottom, drawing, paths);
            draw_directly(expected, transform, top, bottom, drawing, finite_paths);
            ASSERT_TRUE(frame.guards_intact()) << "wrote outside the frame";
            EXPECT_TRUE(frame.rows(0, top) == above && frame.rows(bottom, H) == below)
                << "wrote outside the band";
            EXPECT_TRUE(frame.rows(0, H) == expected.rows(0, H))
                << "a path that is not finite changed the picture";
          }
  }
}

// Lines and polygon edges that reach far past what an int or a float holds
// precisely still show where they cross the frame: as cairo draws the same
// lines cut well outside it.
TEST(DirectStrokes, DrawWhereFarOutLinesAndEdgesCrossTheFrame) {
  constexpr double TWO31 = 2147483648.0, TWO40 = 1099511627776.0;
  // Each line and its cut, the cut ends outside the frame and its pen's reach.
  struct Line {
    const char* name;
    Vec2 a, b, cut_a, cut_b;
  };
  const Line lines[] = {
      {"in from past -2^31", {-TWO31 - 3.25, 20}, {30, 20}, {-150, 20}, {30, 20}},
      {"up from past 2^31", {40, TWO31 + 0.5}, {40, 10}, {40, 150}, {40, 10}},
      {"across from 1e12 to 1e12", {10 - 1e12, 5 - 1e12}, {10 + 1e12, 5 + 1e12}, {-140, -145}, {160, 155}},
      {"across, shallow, 2^40 out",
       {-TWO40, 24 - TWO40 / 2},
       {TWO40, 24 + TWO40 / 2},
       {-200, -76},
       {200, 124}},
      {"in from 1e299", {-1e299, 12}, {60, 12}, {-150, 12}, {60, 12}},
  };
  // A triangle with one far corner, and the quadrilateral that is its part
  // near the frame: its edges to the far corner cut on the line x = -150 or y = 150.
  auto cut_from = [](Vec2 near, Vec2 far, int axis, double at) {
    const double t = axis == 0 ? (at - near.x) / (far.x - near.x) : (at - near.y) / (far.y - near.y);
    return Vec2{near.x + (far.x - near.x) * t, near.y + (far.y - near.y) * t};
  };
  struct Corner {
    const char* name;
    Vec2 far;
    int axis;
  };
  const Corner corners[] = {
      {"1e12 to the left", {-1e12, 24}, 0},
      {"1e299 to the left", {-1e299, 30}, 0},
      {"past 2^31 below", {36, TWO31 + 0.5}, 1},
  };
  for (void (*transform)(cairo_t*) : {+[](cairo_t*) {}, stretch}) {
    SCOPED_TRACE(transform == stretch ? "turned and stretched" : "as it stands");
    for (const Line& line : lines) {
      SCOPED_TRACE(line.name);
      Canvas direct, reference;
      transform(direct.ctx);
      transform(reference.ctx);
      {
        const DirectStrokes::Scope scope(direct.ctx, 0, H);
        const std::vector<Points> paths{{line.a, line.b}};
        ASSERT_TRUE(
            DirectStrokes::for_context(direct.ctx)->stroke(paths, false, 1.4, CYAN, 0.9, 1.4 * 2.7, 0.07));
      }
      const std::vector<Points> cut{{line.cut_a, line.cut_b}};
      cairo_wire(reference.ctx, cut, false, 1.4 * 2.7, 0.07);
      cairo_wire(reference.ctx, cut, false, 1.4, 0.9);
      const auto [lit, beyond, worst] = compare(direct, reference);
      EXPECT_GT(lit, 10);
      EXPECT_LE(beyond, lit / 10) << beyond << " of " << lit << " lit pixels beyond 8/255";
      EXPECT_LE(worst, 64);
    }
    for (const Corner& corner : corners) {
      SCOPED_TRACE(corner.name);
      const Vec2 p{10, 6}, q{60, 40};
      const std::vector<Points> triangle{{corner.far, p, q}};
      const double at = corner.axis == 0 ? -150 : 150;
      const Points near{cut_from(p, corner.far, corner.axis, at), p, q,
                        cut_from(q, corner.far, corner.axis, at)};
      Canvas direct, reference;
      transform(direct.ctx);
      transform(reference.ctx);
      {
        const DirectStrokes::Scope scope(direct.ctx, 0, H);
        ASSERT_TRUE(DirectStrokes::for_context(direct.ctx)->fill(triangle, CYAN, 0.9));
      }
      cairo_set_source_rgba(reference.ctx, CYAN.r, CYAN.g, CYAN.b, 0.9);
      cairo_move_to(reference.ctx, near[0].x, near[0].y);
      for (const Vec2& v : near) cairo_line_to(reference.ctx, v.x, v.y);
      cairo_fill(reference.ctx);
      const auto [lit, beyond, worst] = compare(direct, reference);
      EXPECT_GT(lit, 100);
      EXPECT_LE(beyond, lit / 10) << beyond << " of " << lit << " lit pixels beyond 8/255";
      EXPECT_LE(worst, 24);
    }
  }
}

}  // namespace
