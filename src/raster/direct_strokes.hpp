// Round-capped, round-joined strokes drawn straight into a frame's pixels.
//
// Nearly every line of the battle is a polyline with round caps and joins, and
// such a stroke is exactly the union of capsules around its segments. Cairo
// pays for that shape twice: its stroker first builds an outline polygon (round
// joins and caps as fans of small edges), then its scan converter sorts and
// walks those edges, fifteen sample rows to a pixel. Here each pixel near a
// capsule gets the exact share of its area that the capsule's straight sides
// cover (the ends are treated as if straight at that pixel), a pixel under two
// capsules of one stroke takes the larger share (so a joint is not painted
// twice, as one cairo stroke does not), and the coverage is composited with
// pixman's own 8-bit OVER arithmetic. The picture matches cairo's up to a few
// levels on some edge pixels, at a fraction of the cost. Small fills of the
// hull and the readouts go the same way, by the exact area of each pixel.
//
// It only draws where nothing can get in the way: a plain RGB24 or ARGB32 image
// that the frame set up for it, seen through one scale and a shift, with no
// group or clip other than the frame's own rows. Anywhere else `for_context`
// gives null and the caller strokes through cairo.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "raster/drawn_rows.hpp"
#include "raster/geometry.hpp"
#include "raster/view_box.hpp"

namespace lumarch {

class DirectStrokes {
 public:
  // A colour as pixman composites it: premultiplied, 8 bits per channel.
  struct Premultiplied {
    std::uint32_t r, g, b, a;
  };

  // Lets this thread draw directly into the rows [top, bottom) of ctx's target
  // while the scope lives. The context must show the whole target untransformed;
  // the frame's own transform and its clip to those rows may follow. With
  // `drawn`, every pixel written in those rows is marked there, by these
  // strokes and by cairo's drawing that the caller reports (`cairo_drawing`).
  class Scope {
   public:
    Scope(cairo_t* ctx, int top, int bottom, DrawnRows* drawn = nullptr);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // The direct stroker for ctx as it stands now (its transform is taken), or
  // null when ctx must be stroked through cairo.
  static DirectStrokes* for_context(cairo_t* ctx);

  // What cairo is about to draw on ctx in this thread's scope goes no further
  // than the current path's box (`clipped`: the clip's box) widened by `reach`
  // user units: marked as written where the scope marks.
  static void cairo_drawing(cairo_t* ctx, double reach, bool clipped = false);

  // Has this thread's scratch set up, and its pages in place, for strokes in
  // bands of `rows` rows of a frame `width` pixels wide, so a first large frame
  // need not grow it (each page it adds costs a wait on the system). Sized for
  // the widest strokes a battle draws; larger ones still grow it as they need.
  static void ready_scratch(int width, int rows);

  // Shades eight pixels at a time where the processor can (the default), or
  // four; the pictures are the same. Gives whether it shades eight now.
  static bool use_wide_lanes(bool wide);

  // One stroke of all the polylines (user space) in one colour: where they
  // overlap, a pixel is covered once. With a halo width, a faint wide stroke of
  // the same paths goes under it first. A path with a point that is not finite,
  // or lies unreasonably far out, draws nothing. Gives false, drawing nothing,
  // when the pen is too wide in the frame to shade directly.
  bool stroke(std::span<const Points> paths, bool close, double width, Color color, double alpha,
              double halo_width = 0, double halo_alpha = 0);

  using Stop = GradientStop;

  // One stroke of a device-space polyline under a linear gradient of one colour
  // from p to q (user space), with the opacity running through the stops (in
  // order of place) and held at the end values beyond them. Gives false,
  // drawing nothing, when p and q are too close for a gradient to have a
  // direction, when the transform does not keep the pen round, or when the
  // pen is too wide in the frame. Draws nothing, giving true, when a point or
  // p or q is not finite or lies unreasonably far out.
  bool stroke_faded(std::span<const Vec2> device_points, double width, Color color, Vec2 p, Vec2 q,
                    std::span<const Stop> stops);

  // A disc (user space) filled with a radial gradient of one colour from its
  // centre to its rim, the opacity running through the stops (in order of
  // place), as cairo fills a circle under such a gradient. Gives false, drawing
  // nothing, when the transform does not keep the disc round or it is too large
  // in the frame; draws nothing, giving true, when the centre or radius is not
  // finite or lies unreasonably far out.
  bool glow(Vec2 centre, double radius, Color color, std::span<const Stop> stops);

  // One nonzero fill of all the polygons (user space) in one colour, each
  // pixel by the exact share of its area inside. A polygon with a point that is
  // not finite, or lies unreasonably far out, draws nothing. Gives false,
  // drawing nothing, for polygons whose box in the frame is too large to gather.
  bool fill(std::span<const Points> polygons, Color color, double alpha);

  // The same fill under a linear gradient of one colour from p to q (user
  // space), the opacity running through the stops (in order of place) and held
  // at the end values beyond them. Gives false, drawing nothing, when p and q
  // are too close for a gradient to have a direction or the box is too large;
  // draws nothing, giving true, when p or q lies unreasonably far out.
  bool fill_faded(std::span<const Points> polygons, Color color, Vec2 p, Vec2 q, std::span<const Stop> stops);

  // The current transform, for callers that build device-space points.
  Vec2 to_device(Vec2 p) const {
    return {m_.xx * p.x + m_.xy * p.y + m_.x0, m_.yx * p.x + m_.yy * p.y + m_.y0};
  }

 private:
  // The pixels [x0, x1] of row y within reach of capsule `capsule`, and where
  // the share of pixel x0 is kept. When the stroke's paths meet, `joined` says
  // that the run shares a pixel with another path's (or with a run that does,
  // and so on): its shares are joined to theirs path by path; the rest of the
  // runs lie where one path alone reaches and go straight into the coverage.
  struct Run {
    std::uint32_t capsule : 31;
    std::uint32_t joined : 1;
    int y, x0, x1;
    std::size_t at;
  };
  // Pixels [x0, x1] of row y that some runs reach, and where the share of x0 is kept.
  struct Stretch {
    int y, x0, x1;
    std::size_t at;
  };
  // A segment in device space, and how many device pixels one unit of the
  // pen's radius spans across it.
  struct Capsule {
    Vec2 a, b;
    double across;
    std::uint32_t path;  // which of the stroke's paths it belongs to
  };

  DirectStrokes() = default;
  // This thread's stroker; its scratch buffers live as long as the thread.
  static DirectStrokes& of_thread();

  void add_segment(Vec2 a, Vec2 b, double across, std::uint32_t path) {
    capsules_.push_back({a, b, across, path});
  }
  // Takes the pen as round for a stroke of this radius (user units) when the
  // transform lets it be, else as the ellipse the transform makes of it.
  void take_pen(double radius);
  // Device pixels per unit of the pen's radius across the user-space segment
  // from p to q: the transform may stretch the round pen into an ellipse.
  double across(Vec2 p, Vec2 q) const;
  // Coverage of the current capsules at the given pen radius, and of their
  // halo when its radius is not 0; false when none falls in the rows.
  bool cover(double radius, double halo);
  // What cover does, in order. PixelBox: pixels [x0, x1] x [y0, y1] of the frame.
  struct PixelBox {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  };
  // A run as it is sorted in its row: its left end above its index in runs_.
  using RunKey = std::uint64_t;
  using RunIndex = RunKey*;
  Run& run_of(RunKey key) { return runs_[static_cast<std::uint32_t>(key)]; }
  // How far from its line capsule k reaches, its halo's ramp included.
  double reach_of(const Capsule& k, double radius, double halo) const;
  void cut_far_capsules(double radius, double halo);
  bool stroke_box(double radius, double halo, PixelBox& out) const;
  void gather_runs(double radius, double halo, const PixelBox& box);
  void order_runs_by_row();
  std::size_t join_stretches(bool several);
  void mark_joined(RunIndex row_begin, RunIndex row_end);
  static void sort_row(RunIndex row_begin, RunIndex row_end);
  void add_path_shares(const Run*& from, const Run* path_end);
  void shade_runs(double radius, double halo, bool several);
  // Fills the polygons by the exact share of each pixel inside them: each row
  // of their box goes to paint(line, masks, width, x, y), its pixels from
  // (x, y) on at `line` and their shares in `masks`, which paint may clear.
  // Gives false, drawing nothing, when their box holds more than `largest` pixels.
  template <class Paint>
  bool fill_with(std::span<const Points> polygons, std::size_t largest, const Paint& paint);
  // Whether two of the current capsules' paths may share a pixel, each
  // reaching as far as reach_of(capsule) from its line.
  template <class Reach>
  bool paths_meet(const Reach& reach_of);
  // Composites the coverage and clears it: the source colour is given per
  // pixel by `source(x, y)`, or is `solid` throughout when that is given; the
  // halo, when given, goes first.
  template <class Source>
  void composite(const Source& source, const Premultiplied* halo, const Premultiplied* solid);

  cairo_surface_t* target_ = nullptr;  // null while no scope is open
  DrawnRows* drawn_ = nullptr;         // where written pixels are marked, if anywhere
  unsigned char* data_ = nullptr;
  bool opaque_ = true;  // RGB24: the fourth byte is always 0xff
  int stride_ = 0, width_ = 0, top_ = 0, bottom_ = 0;
  cairo_matrix_t m_{};
  double scale_ = 1;    // device pixels per user unit, when the pen is taken as round
  bool round_ = true;   // whether it is, for the stroke at hand
  double stretch_ = 1;  // else the longest axis of the ellipse the transform makes of a unit circle
  // Whether the transform scales x and y alike to within NEAR_ROUND, the mean of
  // its scales, and half their difference.
  bool near_round_ = true;
  double mean_scale_ = 1, wobble_ = 0;
  // Scales this far apart, relative to the larger, may still draw a round pen...
  static constexpr double NEAR_ROUND = 1.0 / 256;
  // ...as long as the circle strays from the true pen by at most this many pixels.
  static constexpr double ROUND_ENOUGH = 1.0 / 64;

  // Scratch kept between strokes and frames.
  std::vector<Capsule> capsules_;
  // Fills larger than this are left to cairo, whose spans are cheaper there...
  static constexpr std::size_t LARGEST_FILL = 1 << 16;
  // ...but under a gradient cairo works out every pixel as well, so only a fill
  // too large to gather cheaply goes to it.
  static constexpr std::size_t LARGEST_FADED_FILL = 1 << 20;
  // A glow's colour is worked out at this many places from its centre to its rim.
  static constexpr int GLOW_STEPS = 1024;
  // Pens reaching further than this many pixels from their line are left to cairo.
  static constexpr double WIDEST = 1 << 14;
  // Bytes that start out zero and are cleared again by whoever dirties them:
  // they come zeroed from the system (allocate_zeroed), so nothing is ever
  // cleared up front.
  class ZeroedBytes {
   public:
    ZeroedBytes() = default;
    ~ZeroedBytes();
    ZeroedBytes(const ZeroedBytes&) = delete;
    ZeroedBytes& operator=(const ZeroedBytes&) = delete;
    // At least `size` bytes, all zero: the caller keeps them so between uses,
    // so growing need not keep the old ones.
    void reserve(std::size_t size);
    std::uint8_t* data() const { return data_; }

   private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
  };
  // The coverage of the current stroke is kept stretch after stretch: the
  // runs of each row are joined where they meet or nearly so, and each
  // stretch is followed by three spare bytes where shading may run past its
  // end. However strewn a stroke is, and however hollow (a ring), its shares
  // lie close together.
  ZeroedBytes coverage_;  // 8-bit shares; all zero between strokes
  ZeroedBytes halo_;      // the same for the halo
  ZeroedBytes path_;      // the same for the path at hand, when there are several
  // Then, for each share, which way the edge that gives it faces (way_codes):
  // of the path at hand, and of the paths before it. Only read where a share is.
  ZeroedBytes path_ways_, ways_;
  // The runs of the stroke at hand are the first run_count_ of runs_; the
  // rest is room kept from larger strokes, so that gathering need not grow it
  // run by run. in_row_ likewise holds at least as many indices.
  std::vector<Run> runs_;  // each capsule's pixels, row by row
  std::size_t run_count_ = 0;
  std::vector<Stretch> stretches_;  // where the runs lie, row by row
  std::vector<RunKey> in_row_;      // the runs, row after row
  std::vector<std::uint32_t>
      row_runs_;              // per row of the frame's rows: its runs, then where they start in in_row_
  std::vector<int> touched_;  // rows with a run
  struct PathBox {
    std::uint32_t path;
    Bounds box;
  };
  std::vector<PathBox> boxes_;                // where each path of the stroke reaches
  std::vector<std::pair<Vec2, Vec2>> edges_;  // a fill's edges, in its box
  std::vector<float> area_;              // signed area per pixel of a strip of a fill; all zero between uses
  std::vector<std::uint8_t> row_masks_;  // a row of a fill's shares
  // Floats in a strip of a fill's rows.
  static constexpr std::size_t FILL_WINDOW = 1 << 15;
};

// Cairo's own drawing of the current path (or, for a paint, of the clip),
// marked first where the scope marks what is written: every drawing in a
// frame that is not a DirectStrokes one goes through these.
inline void stroke_marked(cairo_t* ctx) {
  DirectStrokes::cairo_drawing(ctx, cairo_get_line_width(ctx) / 2);
  cairo_stroke(ctx);
}
inline void stroke_preserve_marked(cairo_t* ctx) {
  DirectStrokes::cairo_drawing(ctx, cairo_get_line_width(ctx) / 2);
  cairo_stroke_preserve(ctx);
}
inline void fill_marked(cairo_t* ctx) {
  DirectStrokes::cairo_drawing(ctx, 0);
  cairo_fill(ctx);
}
inline void paint_marked(cairo_t* ctx) {
  DirectStrokes::cairo_drawing(ctx, 0, true);
  cairo_paint(ctx);
}

}  // namespace lumarch
