#include <cairo.h>

#include "battle/arena.hpp"

namespace lumarch {

void Arena::render(cairo_t* ctx, int width, int height) const {
  // Opaque black first: the target may hold an older frame.
  cairo_save(ctx);
  cairo_set_operator(ctx, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(ctx, 0, 0, 0);
  cairo_paint(ctx);
  cairo_restore(ctx);

  cairo_save(ctx);
  cairo_scale(ctx, width / w, height / h);
  cairo_set_antialias(ctx, CAIRO_ANTIALIAS_BEST);
  cairo_set_line_cap(ctx, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(ctx, CAIRO_LINE_JOIN_ROUND);

  // Blend the previous step's camera into the current one by the leftover time.
  const double a = clamp(accumulator / STEP, 0, 1);
  const double cx = lerp(prev_camera.x, camera_x, a);
  const double cy = lerp(prev_camera.y, camera_y, a);
  const double z = lerp(prev_camera.zoom, zoom, a);
  cairo_translate(ctx, w / 2, h / 2);
  cairo_scale(ctx, z, z);
  cairo_translate(ctx, -cx, -cy);

  cairo_restore(ctx);
}

}  // namespace lumarch
