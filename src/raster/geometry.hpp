// The few plain types the drawing engine and the battle share: a colour as RGB
// fractions, a gradient stop, a point and a list of points.
#pragma once

#include <vector>

namespace lumarch {

struct Color {
  double r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

// A point of a gradient of one colour: its place from 0 to 1, and its opacity.
struct GradientStop {
  double at, alpha;
};

struct Vec2 {
  double x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};

using Points = std::vector<Vec2>;

}  // namespace lumarch
