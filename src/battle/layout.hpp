// Geometry that ties the battle to a display's shape and resolution.
// Pure functions: the same rules serve live windows and the render mode.
#pragma once

#include <utility>

namespace lumarch {

struct RectF {
  double x = 0, y = 0, w = 0, h = 0;
};

struct PixelSize {
  int width = 1, height = 1;
  bool operator==(const PixelSize&) const = default;
};

inline constexpr double DEFAULT_MAX_PIXELS = 8'294'400;  // 3840 x 2160

// Round to the nearest whole number, halves to the even neighbour.
double round_half_even(double x);

// World size for a display aspect ratio; throws std::invalid_argument for an
// aspect that is not finite or lies outside 0.1-12.
std::pair<double, double> world_size(double aspect);

// Pixel size of the off-screen battle buffer for a logical window size.
PixelSize render_size(double width, double height, double dpr = 1.0, double max_pixels = DEFAULT_MAX_PIXELS);

// Place of the drifting overlay card, in logical pixels.
RectF card_rect(double width, double height, double elapsed, bool paused = false, bool promo = false);

// Place of the drifting "press Space" prompt, in logical pixels.
RectF wandering_button(double width, double height, double elapsed);

}  // namespace lumarch
