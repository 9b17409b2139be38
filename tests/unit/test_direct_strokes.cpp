// Strokes drawn straight into the pixels against the same strokes through cairo,
// and the cases where the direct path must step aside.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "battle/direct_strokes.hpp"

using namespace lumarch;

namespace {

constexpr int W = 72, H = 48;
constexpr Color CYAN{0.2, 0.95, 1.0};
constexpr std::uint32_t BACKGROUND = 0x00302010;  // an older frame's colour

struct Canvas {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
  cairo_t* ctx = cairo_create(surface);
  Canvas() {
    cairo_surface_flush(surface);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) std::memcpy(row(y) + 4 * x, &BACKGROUND, 4);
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
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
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
      {"stretched", {{{14, 10}, {40, 30}, {58, 12}}, {{20, 36}, {52, 38}}}, false, 1.1, 0.85, 1.1 * 2.7, true},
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

TEST(DirectStrokes, FillPolygonsAsCairoDoes) {
  const std::vector<std::vector<Points>> shapes{
      {{{8, 6}, {60, 14}, {20, 40}}},              // a triangle
      {{{10, 10}, {62, 24}, {10, 38}, {26, 24}}},  // an arrowhead, not convex
      {{{-20, 5}, {30, 12}, {-10, 44}}, {{W - 20, 2}, {W + 25, 20}, {W - 5, 46}}},  // off both sides
      {{{30, -30}, {50, 20}, {10, 20}}},                                            // off the top
  };
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE("shape " + std::to_string(i));
    Canvas direct, reference;
    {
      const DirectStrokes::Scope scope(direct.ctx, 0, H);
      ASSERT_TRUE(DirectStrokes::for_context(direct.ctx)->fill(shapes[i], CYAN, 0.9));
    }
    cairo_set_source_rgba(reference.ctx, CYAN.r, CYAN.g, CYAN.b, 0.9);
    for (const Points& p : shapes[i]) {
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

}  // namespace
