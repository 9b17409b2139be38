/*
 * Works out sizes and positions from a window's shape and the elapsed time, keeping no state
 * between calls. Sizes are limited first, and the slow sine drifts are then fitted into whatever
 * room is left, so small windows shrink the motion.
 */
#include "battle/layout.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/portable_math.hpp"

namespace lumarch {

double round_half_even(double x) {
  const double r = std::round(x);  // halves away from zero
  // A tie is halved, rounded and doubled, which lands on an even number: 2.5 gives 2 * round(1.25)
  // = 2, and 3.5 gives 2 * round(1.75) = 4.
  if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
  return r;
}

std::pair<double, double> world_size(double aspect) {
  if (!std::isfinite(aspect) || aspect < 0.1 || aspect > 12)
    throw std::invalid_argument("Display aspect ratio must be between 1:10 and 12:1");
  // Height is at least 720 and width at least 960: 16:9 gives 1280 x 720, while a square display
  // gives 960 x 960.
  const double height = std::max(720.0, 960.0 / aspect);
  return {height * aspect, height};
}

PixelSize render_size(double width, double height, double dpr, double max_pixels) {
  width = std::max(1.0, width);
  height = std::max(1.0, height);
  // The tightest limit wins: pixel ratio (at least 0.5), pixel budget or longest side. For 1920 x
  // 1080 at ratio 2 with the default budget, the first two both give 2, hence 3840 x 2160.
  const double scale = std::min(
      {std::max(0.5, dpr), std::sqrt(max_pixels / (width * height)), 8192.0 / std::max(width, height)});
  const double bw = std::max(1.0, round_half_even(width * scale));
  const double bh = std::max(1.0, round_half_even(height * scale));
  return {static_cast<int>(bw), static_cast<int>(bh)};
}

RectF card_rect(double width, double height, double elapsed, bool paused, bool promo) {
  const double margin = std::min(24.0, width * 0.04);
  const double card_w = std::min(580.0, width - 2 * margin - 12);
  const double tall = paused ? (promo ? 300.0 : 218.0) : 150.0;
  const double card_h = std::min(tall, height - 2 * margin - 10);
  const double drift_x = std::min(90.0, std::max(0.0, (width - card_w) / 2 - margin));
  const double x = (width - card_w) / 2 + pmath::sin(elapsed * 0.035) * drift_x;
  const double low = margin;
  const double high = height - margin - card_h;
  const double rest_f = paused ? 0.48 : 0.82;
  double rest = std::max(low, std::min(high, height * rest_f - card_h / 2));
  const double drift_y = std::min(24.0, (high - low) / 2);
  // Pulling the resting place in by the drift's amplitude keeps the whole swing between low and
  // high.
  rest = std::max(low + drift_y, std::min(high - drift_y, rest));
  const double y = rest + pmath::sin(elapsed * 0.047) * drift_y;
  return {x, y, card_w, card_h};
}

RectF wandering_button(double width, double height, double elapsed) {
  const double w = std::min(300.0, std::max(100.0, width - 32));
  const double h = 44;
  const double travel_x = std::max(0.0, width - w - 32);
  const double travel_y = std::max(0.0, height - h - 32);
  // Wide windows slow the wander so its speed in pixels stays about that at 1920.
  const double t = elapsed * std::min(1.0, 1920.0 / std::max(1.0, width));
  // 0.48 rather than 0.5 keeps the swing within 2% to 98% of the travel.
  const double x = 16 + travel_x * (0.5 + 0.48 * pmath::sin(t * 0.016));
  const double y = 16 + travel_y * (0.5 + 0.48 * pmath::sin(t * 0.019 + 1.8));
  return {x, y, w, h};
}

}  // namespace lumarch
