// The row shader and compositors built for AVX2, eight pixels at a time; this unit alone is
// compiled for it, and DirectStrokes only calls into it where the processor
// has it.
#include "raster/stroke_shading.hpp"

namespace lumarch {

RowShader wide_row_shader(bool halo, bool stretched, bool directed) {
  return row_shader(halo, stretched, directed);
}

SolidCompositor wide_solid_compositor() {
  return composite_solid;
}

FadedCompositor wide_faded_compositor() {
  return composite_faded;
}

GlowCompositor wide_glow_compositor() {
  return composite_glow;
}

}  // namespace lumarch
