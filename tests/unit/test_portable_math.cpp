// The battle's own elementary functions against the host's C library: within
// one unit in the last place over the ranges the battle and its drawing use
// (and well beyond), and the C library's answers at every special value.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/portable_math.hpp"

namespace pm = lumarch::pmath;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double MAX = std::numeric_limits<double>::max();
constexpr double TINY = std::numeric_limits<double>::denorm_min();
constexpr double PI = std::numbers::pi;

// Doubles between a and b (0 for equal values, or two NaNs); the ordering runs
// through zero, so -0 and +0 are one apart only by sign, which same_value checks.
std::int64_t ulps_apart(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
  if (a == b) return 0;
  auto key = [](double v) {
    const auto i = std::bit_cast<std::int64_t>(v);
    return i < 0 ? INT64_MIN - i : i;
  };
  const std::int64_t d = key(a) - key(b);
  return d < 0 ? -d : d;
}

// The same double, sign of zero included, or NaN for NaN.
bool same_value(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

using Fn = std::function<double(double, double)>;
struct Pair {
  Fn mine, host;
};
const Pair SIN{[](double x, double) { return pm::sin(x); }, [](double x, double) { return std::sin(x); }};
const Pair COS{[](double x, double) { return pm::cos(x); }, [](double x, double) { return std::cos(x); }};
const Pair EXP{[](double x, double) { return pm::exp(x); }, [](double x, double) { return std::exp(x); }};
const Pair ATAN2{[](double y, double x) { return pm::atan2(y, x); },
                 [](double y, double x) { return std::atan2(y, x); }};
const Pair HYPOT{[](double x, double y) { return pm::hypot(x, y); },
                 [](double x, double y) { return std::hypot(x, y); }};
const Pair POW{[](double x, double y) { return pm::pow(x, y); },
               [](double x, double y) { return std::pow(x, y); }};

// Arguments are drawn uniformly, or log-uniformly in magnitude with either
// sign or positive.
struct Draw {
  enum Kind { Uniform, Magnitude, Positive } kind;
  double lo, hi;
};
double draw(std::mt19937_64& rng, Draw d) {
  std::uniform_real_distribution<double> u(0, 1);
  if (d.kind == Draw::Uniform) return d.lo + (d.hi - d.lo) * u(rng);
  const double v = std::exp(std::log(d.lo) + (std::log(d.hi) - std::log(d.lo)) * u(rng));
  return d.kind == Draw::Positive || rng() & 1 ? v : -v;
}

struct Range {
  std::string name;
  const Pair* fn;
  Draw a, b;
  // The second argument from the first, where it must be tied to it (pow's
  // exponent kept where the result stays in range); otherwise drawn as b.
  double (*tie)(double a, double b) = nullptr;
};

void PrintTo(const Range& r, std::ostream* os) {
  *os << r.name;
}

class PortableMathRange : public testing::TestWithParam<Range> {};

TEST_P(PortableMathRange, StaysWithinOneUlpOfTheHostLibrary) {
  const Range& r = GetParam();
  std::mt19937_64 rng(std::hash<std::string>{}(r.name));
  std::int64_t worst = 0;
  double worst_a = 0, worst_b = 0;
  for (int i = 0; i < 20000; ++i) {
    const double a = draw(rng, r.a);
    double b = draw(rng, r.b);
    if (r.tie) b = r.tie(a, b);
    const std::int64_t d = ulps_apart(r.fn->mine(a, b), r.fn->host(a, b));
    if (d > worst) {
      worst = d;
      worst_a = a;
      worst_b = b;
    }
  }
  EXPECT_LE(worst, 1) << "at " << std::hexfloat << worst_a << ", " << worst_b;
  RecordProperty("worst_ulps", std::to_string(worst));
}

constexpr Draw U(double lo, double hi) {
  return {Draw::Uniform, lo, hi};
}
constexpr Draw M(double lo, double hi) {
  return {Draw::Magnitude, lo, hi};
}
constexpr Draw P(double lo, double hi) {
  return {Draw::Positive, lo, hi};
}
constexpr Draw NONE = U(0, 0);

// y with |y log x| up to 700 times b (b in [-1, 1]): results across the whole double range.
double exponent_in_range(double x, double b) {
  return b * 700 / std::fabs(std::log(std::fabs(x)));
}
double whole_number(double, double b) {
  return std::round(b);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, PortableMathRange,
    testing::Values(
        // sin, cos: headings are never wrapped, so angles grow without bound.
        Range{"sin_turn", &SIN, U(-7, 7), NONE}, Range{"sin_small", &SIN, M(1e-300, 1), NONE},
        Range{"sin_headings", &SIN, M(1, 1e6), NONE}, Range{"sin_near_2p20", &SIN, M(1e6, 2e6), NONE},
        Range{"sin_huge", &SIN, M(1e6, 1e308), NONE}, Range{"cos_turn", &COS, U(-7, 7), NONE},
        Range{"cos_small", &COS, M(1e-300, 1), NONE}, Range{"cos_headings", &COS, M(1, 1e6), NONE},
        Range{"cos_near_2p20", &COS, M(1e6, 2e6), NONE}, Range{"cos_huge", &COS, M(1e6, 1e308), NONE},
        // exp: easing rates times steps, and the whole range to both ends.
        Range{"exp_easing", &EXP, U(-20, 0), NONE}, Range{"exp_small", &EXP, M(1e-300, 1), NONE},
        Range{"exp_all", &EXP, U(-745.2, 709.8), NONE}, Range{"exp_subnormal", &EXP, U(-745.2, -708), NONE},
        // atan2: bearings between points of the field, and any magnitudes.
        Range{"atan2_field", &ATAN2, U(-3000, 3000), U(-3000, 3000)},
        Range{"atan2_any", &ATAN2, M(1e-300, 1e300), M(1e-300, 1e300)},
        Range{"atan2_near_axis", &ATAN2, M(1e-20, 1), M(0.5, 2)},
        // hypot: distances on the field, and any magnitudes with no overflow.
        Range{"hypot_field", &HYPOT, U(-3000, 3000), U(-3000, 3000)},
        Range{"hypot_any", &HYPOT, M(1e-300, 1e300), M(1e-300, 1e300)},
        Range{"hypot_huge", &HYPOT, M(1e300, 1e308), M(1e300, 1e308)},
        Range{"hypot_subnormal", &HYPOT, M(1e-323, 1e-300), M(1e-323, 1e-300)},
        // pow: fades and glows (x in [0, 1], small y), any positive x, negative
        // x with whole y, and results down into the subnormals.
        Range{"pow_fades", &POW, U(0, 1), U(0, 8)}, Range{"pow_general", &POW, U(0, 10), U(-30, 30)},
        Range{"pow_whole_range", &POW, P(1e-300, 1e300), U(-1, 1), exponent_in_range},
        Range{"pow_near_one", &POW, U(0.999, 1.001), U(-1, 1), exponent_in_range},
        Range{"pow_negative_base", &POW, U(-10, 0), U(-40, 40), whole_number},
        Range{"pow_subnormal", &POW, U(0.01, 0.5), U(1.012, 1.064), exponent_in_range}),
    [](const testing::TestParamInfo<Range>& info) { return info.param.name; });

// Special values, and single arguments that are hard to get right: each must
// give the C library's answer to the bit (NaN for NaN, signs of zero kept),
// or, where marked, within one unit in the last place of it.
struct Case {
  const char* what;
  const Pair* fn;
  double a, b;
  bool exact = true;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class PortableMathCase : public testing::TestWithParam<Case> {};

TEST_P(PortableMathCase, AnswersAsTheHostLibrary) {
  const Case& c = GetParam();
  const double mine = c.fn->mine(c.a, c.b), host = c.fn->host(c.a, c.b);
  if (c.exact)
    EXPECT_TRUE(same_value(mine, host)) << std::hexfloat << mine << " against " << host;
  else
    EXPECT_LE(ulps_apart(mine, host), 1) << std::hexfloat << mine << " against " << host;
}

const double EDGE = 0x1p20;  // where the reduction of sin and cos changes method

INSTANTIATE_TEST_SUITE_P(
    Specials, PortableMathCase,
    testing::Values(
        Case{"sin +0", &SIN, 0.0, 0}, Case{"sin -0", &SIN, -0.0, 0},
        Case{"sin least subnormal", &SIN, -TINY, 0}, Case{"sin inf", &SIN, INF, 0},
        Case{"sin -inf", &SIN, -INF, 0}, Case{"sin NaN", &SIN, NaN, 0}, Case{"sin pi", &SIN, PI, 0, false},
        Case{"sin below edge", &SIN, std::nextafter(EDGE, 0), 0, false},
        Case{"sin at edge", &SIN, EDGE, 0, false}, Case{"cos +0", &COS, 0.0, 0},
        Case{"cos -0", &COS, -0.0, 0}, Case{"cos inf", &COS, INF, 0}, Case{"cos NaN", &COS, NaN, 0},
        Case{"cos pi/2", &COS, PI / 2, 0, false},
        Case{"cos below edge", &COS, -std::nextafter(EDGE, 0), 0, false},
        Case{"cos at edge", &COS, EDGE, 0, false},

        Case{"exp 0", &EXP, 0.0, 0}, Case{"exp -0", &EXP, -0.0, 0}, Case{"exp inf", &EXP, INF, 0},
        Case{"exp -inf", &EXP, -INF, 0}, Case{"exp NaN", &EXP, NaN, 0}, Case{"exp 1", &EXP, 1, 0, false},
        Case{"exp last finite", &EXP, 0x1.62e42fefa39efp+9, 0, false},
        Case{"exp first overflow", &EXP, 0x1.62e42fefa39f0p+9, 0}, Case{"exp 1000", &EXP, 1000, 0},
        Case{"exp least subnormal", &EXP, -745.1, 0, false}, Case{"exp just under it", &EXP, -745.14, 0},
        Case{"exp -1000", &EXP, -1000, 0},

        Case{"atan2 +0 +0", &ATAN2, 0.0, 0.0}, Case{"atan2 -0 +0", &ATAN2, -0.0, 0.0},
        Case{"atan2 +0 -0", &ATAN2, 0.0, -0.0}, Case{"atan2 -0 -0", &ATAN2, -0.0, -0.0},
        Case{"atan2 +0 -1", &ATAN2, 0.0, -1}, Case{"atan2 -0 -1", &ATAN2, -0.0, -1},
        Case{"atan2 -0 1", &ATAN2, -0.0, 1}, Case{"atan2 1 +0", &ATAN2, 1, 0.0},
        Case{"atan2 -1 -0", &ATAN2, -1, -0.0}, Case{"atan2 inf inf", &ATAN2, INF, INF},
        Case{"atan2 -inf -inf", &ATAN2, -INF, -INF}, Case{"atan2 inf 1", &ATAN2, INF, 1},
        Case{"atan2 1 inf", &ATAN2, 1, INF}, Case{"atan2 -1 -inf", &ATAN2, -1, -INF},
        Case{"atan2 NaN 1", &ATAN2, NaN, 1}, Case{"atan2 1 NaN", &ATAN2, 1, NaN},
        Case{"atan2 1 1", &ATAN2, 1, 1}, Case{"atan2 -1 -1", &ATAN2, -1, -1},
        Case{"atan2 least/largest", &ATAN2, TINY, MAX}, Case{"atan2 largest/least", &ATAN2, -MAX, -TINY},
        Case{"atan2 subnormals", &ATAN2, 3 * TINY, -7 * TINY, false},

        Case{"hypot 3 4", &HYPOT, 3, 4}, Case{"hypot -0 -0", &HYPOT, -0.0, -0.0},
        Case{"hypot inf NaN", &HYPOT, INF, NaN}, Case{"hypot NaN -inf", &HYPOT, NaN, -INF},
        Case{"hypot NaN 1", &HYPOT, NaN, 1}, Case{"hypot largest", &HYPOT, MAX, MAX},
        Case{"hypot large", &HYPOT, 1e308, -1e308, false}, Case{"hypot least", &HYPOT, TINY, TINY, false},
        Case{"hypot lopsided", &HYPOT, 1e200, 1e-200},

        Case{"pow NaN 0", &POW, NaN, 0.0}, Case{"pow 1 NaN", &POW, 1, NaN}, Case{"pow NaN 1", &POW, NaN, 1},
        Case{"pow 2 NaN", &POW, 2, NaN}, Case{"pow +0 2.2", &POW, 0.0, 2.2},
        Case{"pow +0 0.7", &POW, 0.0, 0.7}, Case{"pow -0 3", &POW, -0.0, 3}, Case{"pow -0 2", &POW, -0.0, 2},
        Case{"pow +0 -1", &POW, 0.0, -1}, Case{"pow -0 -1", &POW, -0.0, -1},
        Case{"pow -0 -2", &POW, -0.0, -2}, Case{"pow 0 -inf", &POW, 0.0, -INF}, Case{"pow -2 3", &POW, -2, 3},
        Case{"pow -2 -3", &POW, -2, -3}, Case{"pow -2 0.5", &POW, -2, 0.5}, Case{"pow -1 inf", &POW, -1, INF},
        Case{"pow 0.5 inf", &POW, 0.5, INF}, Case{"pow 2 inf", &POW, 2, INF},
        Case{"pow 2 -inf", &POW, 2, -INF}, Case{"pow 0.5 -inf", &POW, 0.5, -INF},
        Case{"pow inf -1", &POW, INF, -1}, Case{"pow inf 0.5", &POW, INF, 0.5},
        Case{"pow -inf 3", &POW, -INF, 3}, Case{"pow -inf -3", &POW, -INF, -3},
        Case{"pow -inf 2", &POW, -INF, 2}, Case{"pow -inf -2", &POW, -INF, -2},
        Case{"pow 2 1024 overflows", &POW, 2, 1024}, Case{"pow 2 -1074 least", &POW, 2, -1074},
        Case{"pow 2 -1076 vanishes", &POW, 2, -1076}, Case{"pow -2 1025", &POW, -2, 1025},
        Case{"pow -0.5 1075", &POW, -0.5, 1075}, Case{"pow 10 308.5", &POW, 10, 308.5},
        Case{"pow 0.84 5", &POW, 0.84, 5, false}, Case{"pow 1+ulp huge", &POW, 1 + 0x1p-52, 0x1p60, false},
        Case{"pow 1-ulp huge", &POW, 1 - 0x1p-53, 0x1p62, false}, Case{"pow far past", &POW, 1.5, 0x1p70},
        Case{"pow -1.5 even huge", &POW, -1.5, -0x1p70}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : *p == '+' ? 'p' : *p == '-' ? 'm' : '_';
      return name;
    });

// Arguments whose reduction by pi/2 is hardest, against their sine and cosine
// worked out with 3000-bit arithmetic and rounded once: doubles within 2^-60
// of a multiple of pi/2 (here the C library itself may be some units off).
TEST(PortableMath, ReducesTheHardestArguments) {
  struct Truth {
    double x, sin, cos;
  };
  const Truth truths[] = {
      {0x1.6c6cbc45dc8dep+5, 1, -0x1.6d61b58c99c43p-61},    // 29 pi/2, the nearest below 2^20
      {0x1.6ac5b262ca1ffp+849, 1, -0x1.14ae72e6ba22fp-61},  // the nearest of all doubles
      {1e22, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
      {MAX, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1},
  };
  for (const Truth& t : truths) {
    EXPECT_LE(ulps_apart(pm::sin(t.x), t.sin), 1) << std::hexfloat << t.x << " " << pm::sin(t.x);
    EXPECT_LE(ulps_apart(pm::cos(t.x), t.cos), 1) << std::hexfloat << t.x << " " << pm::cos(t.x);
  }
}

// Results that are representable must come out exactly, whatever the path:
// powers with whole and half exponents, a 3-4-5 triangle; and x^0.5 within one
// unit of the correctly rounded square root.
TEST(PortableMath, GivesRepresentableResultsExactly) {
  struct Exact {
    double x, y, want;
  };
  const Exact powers[] = {{2, 10, 1024}, {0.5, 3, 0.125},  {3, 4, 81},      {10, 22, 1e22},   {-3, 5, -243},
                          {4, 0.5, 2},   {4, -1.5, 0.125}, {0.84, 1, 0.84}, {2, -1074, TINY}, {-0.5, -3, -8}};
  for (const Exact& p : powers) EXPECT_EQ(pm::pow(p.x, p.y), p.want) << p.x << "^" << p.y;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.001, 1000);
  for (int i = 0; i < 2000; ++i) {
    const double x = u(rng);
    EXPECT_LE(ulps_apart(pm::pow(x, 0.5), std::sqrt(x)), 1) << std::hexfloat << x;
  }
  EXPECT_EQ(pm::hypot(3e150, -4e150), 5e150);
  EXPECT_EQ(pm::hypot(3e-160, 4e-160), 5e-160);
  EXPECT_EQ(pm::exp(0), 1);
}

// Odd and even: the battle mirrors headings, and a mirrored ship must be an
// exact mirror. The whole range of magnitudes, both reduction methods.
TEST(PortableMath, KeepsSymmetriesExactly) {
  std::mt19937_64 rng(9);
  for (int i = 0; i < 4000; ++i) {
    const double x = draw(rng, M(1e-10, 1e30)), y = draw(rng, M(1e-10, 1e30));
    ASSERT_TRUE(same_value(pm::sin(-x), -pm::sin(x))) << std::hexfloat << x;
    ASSERT_TRUE(same_value(pm::cos(-x), pm::cos(x))) << std::hexfloat << x;
    ASSERT_TRUE(same_value(pm::atan2(-y, x), -pm::atan2(y, x))) << std::hexfloat << y << ", " << x;
    ASSERT_TRUE(same_value(pm::hypot(x, y), pm::hypot(-y, x))) << std::hexfloat << x << ", " << y;
  }
}

}  // namespace
