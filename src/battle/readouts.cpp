// The ship readouts: health bars and rank marks beside each ship.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/portable_math.hpp"
#include "battle/arena.hpp"

namespace lumarch {

namespace {

// A bar plate with its top-left and bottom-right corners cut.
Points plate(double x, double top, double length, double height) {
  const double b = std::min(1.1, 0.3 * length);
  return {
      {x + b, top},      {x + length, top}, {x + length, top + height - b}, {x + length - b, top + height},
      {x, top + height}, {x, top + b}};
}

}  // namespace

void Arena::draw_health_bar(cairo_t* ctx, const Ship& s, double x, double y, double a) const {
  const double shown = clamp(lerp(s.previous_health_display, s.health_display, a), 0, 1);
  const bool boss = mothership && &s == mothership.get();
  const double width = boss ? 130 : 52, height = boss ? 5 : 4;
  const int segments = boss ? 10 : 5;
  const double extent = boss ? 204 * (1 + 0.1 * mothership->hunt_tier) : scaled_extent(s, true);

  // Kept below the top edge of the visible world.
  const Camera cam = drawn_camera(a);
  const double view_top = cam.y - h / (2 * cam.zoom);
  const double top = std::max(view_top + 10, y - extent - 20);
  const double left = x - width / 2;
  const double pitch = width / segments;

  const Points backing[] = {{{left - 2, top - 2},
                             {left + width + 2, top - 2},
                             {left + width + 2, top + height + 2},
                             {left - 2, top + height + 2}}};
  fill(ctx, backing, {0, 0, 0}, 0.82);

  std::vector<Points> tracks, filled;
  for (int i = 0; i < segments; ++i) {
    const double xx = left + i * pitch, span = pitch - 1.7;
    tracks.push_back(plate(xx, top, span, height));
    const double amount = clamp(shown * segments - i, 0, 1);
    if (amount > 0.001) filled.push_back(plate(xx, top, span * amount, height));
  }
  fill(ctx, tracks, s.color, 0.1);
  wire(ctx, tracks, s.color, 0.26, 0.6, false, true);
  // The bar brightens slightly as it empties.
  if (!filled.empty()) fill(ctx, filled, s.color, 0.8 + 0.08 * (1 - shown));
}

void Arena::draw_upgrade_bars(cairo_t* ctx, const Ship& s, double x, double y) const {
  if (s.overdrive == 0 && s.aegis == 0 && s.swarm == 0 && s.spread == 0) return;
  const double top = y + scaled_extent(s, true) + 15;
  const double reveal = std::max({s.power_mix[0], s.power_mix[1], s.power_mix[2], s.power_mix[3]});
  for (int r = 0; r < 4; ++r) {
    const int rank = s.power_rank(r);
    // Dashes of equal opacity share one stroke.
    std::vector<std::pair<double, std::vector<Points>>> groups;
    for (int k = 0; k < 4; ++k) {
      const double fill = ease(s.tier_mix[r] - k);
      const double glow = pmath::sin(std::numbers::pi * (1 - s.rank_glow[r]));
      const double fresh = k == rank - 1 ? 0.15 * glow * glow : 0;
      const double alpha = (0.065 + 0.39 * fill + fresh) * reveal;
      const double dx = x - 12 + 6.5 * k, dy = top + 3.7 * r;
      Points dash{{dx, dy}, {dx + 4, dy}};
      auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == alpha; });
      if (g == groups.end())
        groups.push_back({alpha, {std::move(dash)}});
      else
        g->second.push_back(std::move(dash));
    }
    for (const auto& [alpha, dashes] : groups) wire(ctx, dashes, COLORS[r], alpha, 1.0);
  }
}

void Arena::draw_victory(cairo_t* ctx, const Ship& s, double x, double y, double t) const {
  if (!victory_at || !victory || *victory != s.id) return;
  const double age = std::max(0.0, t - *victory_at);
  const double fade = ease((VICTORY_PAUSE - age) / 1.8);
  const double radius = 86 + 7 * ease(age / 2);
  const double tilt = 0.12 * pmath::sin(0.16 * t);
  for (double sd : {-1.0, 1.0})
    for (int leaf = 0; leaf < 6; ++leaf) {
      const double reveal = ease((age - 0.18 - 0.13 * leaf) / 0.65) * fade;
      if (reveal <= 0.001) continue;
      const double phi = std::numbers::pi / 2 + sd * (0.38 + 0.39 * leaf) + tilt;
      Points quad;
      for (const auto& [offset, r] : {std::pair{-0.12, radius - 5}, std::pair{0.02, radius + 9},
                                      std::pair{0.18, radius + 2}, std::pair{0.12, radius - 5}})
        quad.push_back({x + pmath::cos(phi + sd * offset) * r, y + pmath::sin(phi + sd * offset) * r});
      const Points one[] = {quad};
      wire(ctx, one, s.color, 0.36 * reveal, 0.85, false, true);
    }
}

}  // namespace lumarch
