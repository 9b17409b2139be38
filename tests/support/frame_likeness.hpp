// How alike two frames are, by the pictures' rule: at most 0.5 % of the
// pixels off by more than 8/255 in some channel.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>

namespace lumarch::testing {

// How far one frame is from another: its pixels, those off by more than
// 8/255 in some channel, the largest gap, and the pixels lit in `a`.
struct Likeness {
  int pixels = 0;
  int beyond = 0;
  int worst = 0;
  int lit = 0;
};
inline Likeness likeness(const QImage& first, const QImage& second) {
  const QImage a = first.convertToFormat(QImage::Format_RGB32),
               b = second.convertToFormat(QImage::Format_RGB32);
  Likeness l;
  if (a.size() != b.size()) {
    ADD_FAILURE() << "frames of different sizes";
    return l;
  }
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int gap = std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                std::abs(qBlue(p[x]) - qBlue(q[x]))});
      ++l.pixels;
      l.beyond += gap > 8;
      l.worst = std::max(l.worst, gap);
      l.lit += std::max({qRed(p[x]), qGreen(p[x]), qBlue(p[x])}) > 40;
    }
  }
  return l;
}

// The pictures' rule.
inline bool alike(const Likeness& l) {
  return l.pixels > 0 && l.beyond * 200 <= l.pixels;
}

}  // namespace lumarch::testing
