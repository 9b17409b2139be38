// Elementary functions from IEEE double arithmetic alone (see the header).
//
// The ways are the usual ones: reduce the argument exactly or nearly so,
// approximate on the small interval left by a polynomial, and carry the few
// bits that would otherwise be lost in a second double (a "double-double").
// Polynomials are Taylor series cut where the next term is far below the last
// bit. The tables come from tools/portable_math_tables.py.
//
// This file must be compiled without contracting a * b + c into a fused
// multiply-add (-ffp-contract=off): the error-free sums and products below
// rely on each operation being rounded on its own, and a fused one would give
// other bits on hardware that has it.
#include "base/portable_math.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace lumarch::pmath {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Added to a double below 2^51 in size, rounds it to a whole number (to even
// on a tie) held in the low bits of the sum; subtracted again, gives that
// whole number as a double.
constexpr double SHIFTER = 0x1.8p52;

#if defined(__GNUC__)
#define PMATH_INLINE [[gnu::always_inline]] inline
#else
#define PMATH_INLINE inline
#endif

// A value as an unevaluated sum hi + lo, |lo| far below |hi|.
struct DD {
  double hi, lo;
};

// a + b = s + e exactly.
PMATH_INLINE DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a * b = p + e exactly (Dekker), for products far from overflow and underflow.
PMATH_INLINE DD split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}
PMATH_INLINE DD two_prod(double a, double b) {
  const double p = a * b;
  const DD x = split(a), y = split(b);
  return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// 2^k as a double, for -1022 <= k <= 1023.
double pow2(int k) {
  return std::bit_cast<double>(std::uint64_t(k + 1023) << 52);
}

constexpr double PIO2_1 = 0x1.921fb54400000p+0;
constexpr double PIO2_2 = 0x1.0b4611a600000p-34;
constexpr double PIO2_3 = 0x1.3198a2e000000p-69;
constexpr double PIO2_4 = 0x1.b839a252049c1p-104;
constexpr double PIO2_HI = 0x1.921fb54442d18p+0, PIO2_LO = 0x1.1a62633145c07p-54;
constexpr double PI_HI = 0x1.921fb54442d18p+1, PI_LO = 0x1.1a62633145c07p-53;
constexpr double TWO_OVER_PI = 0x1.45f306dc9c883p-1;

// ---------------------------------------------------------------- sin, cos

// |x| = (4n + quadrant) * pi/2 + (hi + lo), |hi + lo| <= pi/4.
struct Reduced {
  int quadrant;
  double hi, lo;
};

// For |x| < 2^20: k * pi/2 in four pieces, the first three short enough that
// k times them is exact, so only the last product and the sums round.
Reduced reduce_medium(double ax) {
  const double k = (ax * TWO_OVER_PI + SHIFTER) - SHIFTER;
  const double r0 = ax - k * PIO2_1;  // exact: the two are within a factor of two
  const DD a = two_sum(r0, -k * PIO2_2);
  const DD b = two_sum(a.hi, -k * PIO2_3);
  const DD r = two_sum(b.hi, (a.lo + b.lo) - k * PIO2_4);
  return {int(k) & 3, r.hi, r.lo};
}

constexpr std::uint64_t TWO_OVER_PI_BITS[] = {
    0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041, 0xfe5163abdebbc561, 0xb7246e3a424dd2e0,
    0x06492eea09d1921c, 0xfe1deb1cb129a73e, 0xe88235f52ebb4484, 0xe99c7026b45f7e41, 0x3991d639835339f4,
    0x9c845f8bbdf9283b, 0x1ff897ffde05980f, 0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d,
    0x7527bac7ebe5f17b, 0x3d0739f78a5292ea, 0x6bfb5fb11f8d5d08, 0x56033046fc7b6bab, 0xf0cfbc209af4361d,
    0xa9e391615ee61b08, 0x6599855f14a06840};

// 64 bits of 2/pi from bit `pos` after the binary point.
std::uint64_t two_over_pi_bits(int pos) {
  const int word = pos / 64, shift = pos % 64;
  if (shift == 0) return TWO_OVER_PI_BITS[word];
  return TWO_OVER_PI_BITS[word] << shift | TWO_OVER_PI_BITS[word + 1] >> (64 - shift);
}

// a * b as 128 bits, from 32-bit halves.
struct U128 {
  std::uint64_t hi, lo;
};
U128 mul_64(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a0 = a & 0xffffffff, a1 = a >> 32, b0 = b & 0xffffffff, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffff) + (p10 & 0xffffffff);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), mid << 32 | (p00 & 0xffffffff)};
}

// For any finite |x| >= 2^20. With x = m * 2^e (m a 53-bit integer), x * 2/pi
// modulo 4 needs only the bits of 2/pi from bit e - 2 on: the earlier ones
// give multiples of 4. m times 256 of those bits, an exact integer product,
// holds the quadrant and at least 190 correct bits of the fraction after it.
Reduced reduce_large(double ax) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(ax);
  const int e = int(b >> 52) - 1075;
  const std::uint64_t m = (b & ((std::uint64_t(1) << 52) - 1)) | std::uint64_t(1) << 52;
  const int first = e > 2 ? e - 2 : 0;
  std::uint64_t p[5];  // m * W, least significant word first
  std::uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const U128 t = mul_64(m, two_over_pi_bits(first + 64 * (3 - i)));
    p[i] = t.lo + carry;
    carry = t.hi + (p[i] < t.lo);
  }
  p[4] = carry;
  // x * 2/pi = P * 2^(e - first - 256): the binary point sits after bit `point`.
  const int point = 256 - (e - first);
  auto bits_at = [&](int low) {  // bits low .. low + 63 of P
    const int w = low / 64, s = low % 64;
    const std::uint64_t next = w + 1 < 5 ? p[w + 1] : 0;
    return s == 0 ? p[w] : p[w] >> s | next << (64 - s);
  };
  int quadrant = int(bits_at(point) & 3);
  std::uint64_t f2 = bits_at(point - 64), f1 = bits_at(point - 128), f0 = bits_at(point - 192);
  // A fraction of one half or more belongs to the next quadrant, as its negative.
  const bool negative = f2 >> 63;
  if (negative) {
    f0 = ~f0 + 1;
    f1 = ~f1 + (f0 == 0);
    f2 = ~f2 + (f0 == 0 && f1 == 0);
    quadrant = (quadrant + 1) & 3;
  }
  int zeros = 0;
  while (f2 == 0 && zeros < 192) {
    f2 = f1;
    f1 = f0;
    f0 = 0;
    zeros += 64;
  }
  if (f2 == 0) return {quadrant, 0, 0};
  const int n = std::countl_zero(f2);
  if (n > 0) {
    f2 = f2 << n | f1 >> (64 - n);
    f1 = f1 << n | f0 >> (64 - n);
  }
  zeros += n;
  // The fraction's first 106 bits as two exact doubles, then times pi/2.
  const double hi = double(f2 >> 11) * pow2(-53 - zeros);
  const double lo = double((f2 & 0x7ff) << 42 | f1 >> 22) * pow2(-106 - zeros);
  DD r = two_prod(hi, PIO2_HI);
  r = two_sum(r.hi, r.lo + (hi * PIO2_LO + lo * PIO2_HI));
  return negative ? Reduced{quadrant, -r.hi, -r.lo} : Reduced{quadrant, r.hi, r.lo};
}

Reduced reduce(double ax) {
  return ax < 0x1p20 ? reduce_medium(ax) : reduce_large(ax);
}

// sin(x + xl) for |x + xl| <= pi/4: x + x^3 P(x^2), and xl times the slope.
double sin_kernel(double x, double xl) {
  const double z = x * x;
  const double p =
      z * (-1.0 / 6 +
           z * (1.0 / 120 +
                z * (-1.0 / 5040 +
                     z * (1.0 / 362880 +
                          z * (-1.0 / 39916800 +
                               z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000 + z / 355687428096000)))))));
  return x + (x * p + xl * (1 - 0.5 * z));
}

// cos(x + xl) for |x + xl| <= pi/4: 1 - x^2/2 kept to more than double
// precision (it loses up to two bits to cancellation otherwise), then x^4 Q(x^2).
double cos_kernel(double x, double xl) {
  const double z = x * x;
  const double q =
      z * z *
      (1.0 / 24 +
       z * (-1.0 / 720 +
            z * (1.0 / 40320 +
                 z * (-1.0 / 3628800 +
                      z * (1.0 / 479001600 +
                           z * (-1.0 / 87178291200 + z * (1.0 / 20922789888000 - z / 6402373705728000)))))));
  const DD x2 = two_prod(x, x);
  const double half = 0.5 * x2.hi;
  const double w = 1 - half;
  return w + ((((1 - w) - half) - 0.5 * x2.lo) + (q - x * xl));
}

// ---------------------------------------------------------------- exp

constexpr DD EXP2_TABLE[64] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};
constexpr double LN2_64_1 = 0x1.62e42fefa0000p-7, LN2_64_2 = 0x1.cf79abc9e3b3ap-46;
constexpr double INV_LN2_64 = 0x1.71547652b82fep+6;

// exp(x + xl), |xl| far below |x|: x = (64 m + j) ln2/64 + r, |r| <= ln2/128,
// and exp(x) = 2^m * 2^(j/64) * exp(r).
double exp_dd(double x, double xl) {
  if (x > 0x1.62e6666666666p+9) return INF;  // 709.8: past the largest double
  if (x < -0x1.749999999999ap+9) return 0;   // -745.2: below half the least subnormal
  const double shifted = x * INV_LN2_64 + SHIFTER;
  const double kf = shifted - SHIFTER;
  // k is in the sum's low bits, in two's complement when negative.
  const int k = int(std::bit_cast<std::uint64_t>(shifted) & 0xffffffff);
  const double r0 = x - kf * LN2_64_1;  // exact
  const DD r = two_sum(r0, xl - kf * LN2_64_2);
  const double rh = r.hi, rl = r.lo;
  // exp(rh + rl) - 1 = rh + rh^2 (1/2 + rh/6 + ...) + rl (1 + rh + ...), and
  // rl is below the last bit of rh: to about 2^-60 of 1.
  // (In pairs, so the terms are not one long chain of dependent operations.)
  const double r2 = rh * rh;
  const double high = (1.0 / 24 + rh * (1.0 / 120)) + r2 * (1.0 / 720);
  const double p = rh + (rl + r2 * ((0.5 + rh * (1.0 / 6)) + r2 * high));
  const int j = k & 63, m = k >> 6;
  const DD t = EXP2_TABLE[j];
  const double y = t.hi + (t.lo + t.hi * p);
  if (m > 1023) return y * pow2(1023) * 2;           // overflows to infinity where it should
  if (m < -1022) return y * pow2(m + 54) * 0x1p-54;  // one rounding, into the subnormals
  return y * pow2(m);
}

// ---------------------------------------------------------------- log (for pow)

constexpr double LN2_1 = 0x1.62e42fefa3800p-1, LN2_2 = 0x1.ef35793c76730p-45;

struct LogEntry {
  double invc;  // near the reciprocal of the interval's centre
  DD log;       // -log(invc)
};
constexpr LogEntry LOG_TABLE[128] = {
    {0x1.0000000000000p+0, {0x0.0p+0, 0x0.0p+0}},
    {0x1.fa11caa01fa12p-1, {0x1.7dc475f810a69p-7, 0x1.74944bc161072p-61}},
    {0x1.f6310aca0dbb5p-1, {0x1.3cea44346a584p-6, -0x1.865ad48159d00p-61}},
    {0x1.f25f644230ab5p-1, {0x1.b9fc027af919ap-6, -0x1.90ae69229dc86p-60}},
    {0x1.ee9c7f8458e02p-1, {0x1.1b0d98923d97fp-5, -0x1.74d7444dd6241p-59}},
    {0x1.eae807aba01ebp-1, {0x1.58a5bafc8e4d3p-5, -0x1.cab8569c56e40p-64}},
    {0x1.e741aa59750e4p-1, {0x1.95c830ec8e3f2p-5, 0x1.eb41d00a417e9p-60}},
    {0x1.e3a9179dc1a73p-1, {0x1.d276b8adb0b56p-5, 0x1.078f14c95ff53p-59}},
    {0x1.e01e01e01e01ep-1, {0x1.075983598e471p-4, 0x1.006d2999e22dcp-58}},
    {0x1.dca01dca01dcap-1, {0x1.253f62f0a1417p-4, 0x1.1f6d34e01d981p-61}},
    {0x1.d92f2231e7f8ap-1, {0x1.42edcbea646eep-4, -0x1.511583653349bp-58}},
    {0x1.d5cac807572b2p-1, {0x1.60658a93750c4p-4, -0x1.f108b1d8436d3p-59}},
    {0x1.d272ca3fc5b1ap-1, {0x1.7da766d7b12d0p-4, 0x1.a2240644d7da2p-59}},
    {0x1.cf26e5c44bfc6p-1, {0x1.9ab42462033aep-4, -0x1.a099e1c184e8ep-59}},
    {0x1.cbe6d9601cbe7p-1, {0x1.b78c82bb0eda0p-4, -0x1.3ef0e61f9b03cp-58}},
    {0x1.c8b265afb8a42p-1, {0x1.d4313d66cb35dp-4, 0x1.b90dd951d90fap-58}},
    {0x1.c5894d10d4986p-1, {0x1.f0a30c01162a4p-4, 0x1.8be64b8b7759bp-59}},
    {0x1.c26b5392ea01cp-1, {0x1.0671512ca596fp-3, -0x1.2f39b81479b67p-58}},
    {0x1.bf583ee868d8bp-1, {0x1.14785846742acp-3, 0x1.94409f1d3f83ap-60}},
    {0x1.bc4fd65883e7bp-1, {0x1.2266f190a5acdp-3, -0x1.dab840e7f6177p-57}},
    {0x1.b951e2b18ff23p-1, {0x1.303d718e47fd5p-3, -0x1.b5ae71f658247p-57}},
    {0x1.b65e2e3beee05p-1, {0x1.3dfc2b0ecc62ap-3, 0x1.ba62b8c13f7f4p-57}},
    {0x1.b37484ad806cep-1, {0x1.4ba36f39a55e5p-3, -0x1.f767e433c98aap-57}},
    {0x1.b094b31d922a4p-1, {0x1.59338d9982085p-3, 0x1.8d16eaaba9419p-57}},
    {0x1.adbe87f94905ep-1, {0x1.66acd4272ad51p-3, -0x1.9201c9c3d5165p-59}},
    {0x1.aaf1d2f87ebfdp-1, {0x1.740f8f54037a3p-3, 0x1.6d9bf9d57b326p-58}},
    {0x1.a82e65130e159p-1, {0x1.815c0a14357e9p-3, 0x1.141b7f8c5fa9ep-58}},
    {0x1.a574107688a4ap-1, {0x1.8e928de886d41p-3, 0x1.2589eb96a6240p-59}},
    {0x1.a2c2a87c51ca0p-1, {0x1.9bb362e7dfb85p-3, -0x1.51439c1ff83e7p-58}},
    {0x1.a01a01a01a01ap-1, {0x1.a8becfc882f19p-3, -0x1.a8c37918c39ebp-58}},
    {0x1.9d79f176b682dp-1, {0x1.b5b519e8fb5a6p-3, -0x1.d5d8023e61e5fp-57}},
    {0x1.9ae24ea5510dap-1, {0x1.c2968558c18c2p-3, 0x1.6108e3ae024acp-60}},
    {0x1.9852f0d8ec0ffp-1, {0x1.cf6354e09c5ddp-3, 0x1.339a07d55b696p-57}},
    {0x1.95cbb0be377aep-1, {0x1.dc1bca0abec7bp-3, 0x1.c698a33316dfbp-58}},
    {0x1.934c67f9b2ce6p-1, {0x1.e8c0252aa5a60p-3, -0x1.dc074737f9135p-60}},
    {0x1.90d4f120190d5p-1, {0x1.f550a564b7b37p-3, -0x1.13a09202fe73dp-57}},
    {0x1.8e6527af1373fp-1, {0x1.00e6c45ad501dp-2, -0x1.3b9568ff6feadp-57}},
    {0x1.8bfce8062ff3ap-1, {0x1.071b85fcd590dp-2, 0x1.08b83fcbdef40p-57}},
    {0x1.899c0f601899cp-1, {0x1.0d46b579ab74bp-2, 0x1.21f640e1e5ec9p-56}},
    {0x1.87427bcc092b9p-1, {0x1.136870293a8b0p-2, 0x1.86cc531dba494p-57}},
    {0x1.84f00c2780614p-1, {0x1.1980d2dd4236fp-2, -0x1.02c2e4f1b2eb9p-56}},
    {0x1.82a4a0182a4a0p-1, {0x1.1f8ff9e48a2f3p-2, -0x1.93fbf3418960dp-57}},
    {0x1.8060180601806p-1, {0x1.2596010df763ap-2, -0x1.9eed8ae0ebd3cp-59}},
    {0x1.7e225515a4f1dp-1, {0x1.2b9303ab89d25p-2, -0x1.85ad7f614ab51p-58}},
    {0x1.7beb3922e017cp-1, {0x1.31871c9544185p-2, -0x1.ea3598981366fp-57}},
    {0x1.79baa6bb6398bp-1, {0x1.3772662bfd85cp-2, 0x1.02a7589fba088p-57}},
    {0x1.77908119ac60dp-1, {0x1.3d54fa5c1f710p-2, 0x1.53668e578d9cdp-58}},
    {0x1.756cac201756dp-1, {0x1.432ef2a04e813p-2, -0x1.83262e2b59206p-57}},
    {0x1.734f0c541fe8dp-1, {0x1.49006804009d0p-2, -0x1.bff0d07c5df6dp-59}},
    {0x1.713786d9c7c09p-1, {0x1.4ec9732600269p-2, -0x1.1aa87d977dc5ep-56}},
    {0x1.6f26016f26017p-1, {0x1.548a2c3add263p-2, -0x1.58ce7bf1846eep-56}},
    {0x1.6d1a62681c861p-1, {0x1.5a42ab0f4cfe2p-2, -0x1.c6bcb7dee9a3dp-56}},
    {0x1.6b1490aa31a3dp-1, {0x1.5ff3070a793d4p-2, -0x1.063077d7e37b7p-56}},
    {0x1.691473a88d0c0p-1, {0x1.659b57303e1f2p-2, 0x1.db0af8efb83c7p-62}},
    {0x1.6719f3601671ap-1, {0x1.6b3bb2235943dp-2, 0x1.957a93326784dp-56}},
    {0x1.6524f853b4aa3p-1, {0x1.70d42e2789236p-2, 0x1.ee99bf7143954p-56}},
    {0x1.63356b88ac0dep-1, {0x1.7664e1239dbcfp-2, -0x1.d6d5d64f5daf8p-57}},
    {0x1.614b36831ae94p-1, {0x1.7bede0a37afbfp-2, -0x1.6783cb9801a5bp-56}},
    {0x1.5f66434292dfcp-1, {0x1.816f41da0d495p-2, 0x1.76dc35fb48fe4p-56}},
    {0x1.5d867c3ece2a5p-1, {0x1.86e919a330ba1p-2, -0x1.700c9d2029045p-56}},
    {0x1.5babcc647fa91p-1, {0x1.8c5b7c858b48bp-2, 0x1.d754b0205fa6cp-56}},
    {0x1.59d61f123ccaap-1, {0x1.91c67eb45a83ep-2, 0x1.5e3ea3b96a3dfp-57}},
    {0x1.5805601580560p-1, {0x1.972a341135159p-2, -0x1.5a3f62db48f27p-56}},
    {0x1.56397ba7c52e2p-1, {0x1.9c86b02dc0862p-2, 0x1.7e81149622bdfp-56}},
    {0x1.54725e6bb82fep-1, {0x1.a1dc064d5b995p-2, 0x1.a0128698ba0b8p-56}},
    {0x1.52aff56a8054bp-1, {0x1.a72a4966bd9e9p-2, 0x1.529dac69f61f1p-56}},
    {0x1.50f22e111c4c5p-1, {0x1.ac718c258b0e5p-2, 0x1.682c7ade8dee3p-56}},
    {0x1.4f38f62dd4c9bp-1, {0x1.b1b1e0ebdfc5ap-2, -0x1.0ee1a7dd74ea6p-58}},
    {0x1.4d843bedc2c4cp-1, {0x1.b6eb59d3cf35cp-2, 0x1.1524332cd95c4p-56}},
    {0x1.4bd3edda68fe1p-1, {0x1.bc1e08b0dad0ap-2, -0x1.385e3e3ea99a8p-58}},
    {0x1.4a27fad76014ap-1, {0x1.c149ff115f027p-2, 0x1.46868de7f39f6p-57}},
    {0x1.4880522014880p-1, {0x1.c66f4e3ff6ff9p-2, -0x1.82947258b6889p-58}},
    {0x1.46dce34596066p-1, {0x1.cb8e0744d7acap-2, 0x1.c5bbc32ef5aebp-56}},
    {0x1.453d9e2c776cap-1, {0x1.d0a63ae721e64p-2, 0x1.4acce112c40f2p-57}},
    {0x1.43a2730abee4dp-1, {0x1.d5b7f9ae2c684p-2, 0x1.4841807b53f96p-57}},
    {0x1.420b5265e5951p-1, {0x1.dac353e2c5955p-2, -0x1.abc65a3f2f204p-56}},
    {0x1.40782d10e6566p-1, {0x1.dfc859906d5b5p-2, 0x1.51e1399f96398p-56}},
    {0x1.3ee8f42a5af07p-1, {0x1.e4c71a8687704p-2, -0x1.34c36e0f052b9p-56}},
    {0x1.3d5d991aa75c6p-1, {0x1.e9bfa659861f5p-2, -0x1.de45038241ecfp-56}},
    {0x1.3bd60d9232955p-1, {0x1.eeb20c640ddf3p-2, -0x1.81e47141b8404p-56}},
    {0x1.3a524387ac822p-1, {0x1.f39e5bc811e5dp-2, 0x1.200e221139873p-59}},
    {0x1.38d22d366088ep-1, {0x1.f884a36fe9ec1p-2, 0x1.618ae4f008400p-56}},
    {0x1.3755bd1c945eep-1, {0x1.fd64f20f61571p-2, -0x1.b615859d5a349p-62}},
    {0x1.35dce5f9f2af8p-1, {0x1.011fab125ff8ap-1, 0x1.4043750211778p-55}},
    {0x1.34679ace01346p-1, {0x1.0389eefce633cp-1, 0x1.8aae29a41ba4ap-59}},
    {0x1.32f5ced6a1dfap-1, {0x1.05f14bd26459cp-1, 0x1.935b8ee4f9efep-58}},
    {0x1.3187758e9ebb6p-1, {0x1.0855c884b450ep-1, 0x1.785826e49f318p-55}},
    {0x1.301c82ac40260p-1, {0x1.0ab76bece14d2p-1, 0x1.02936cabac09ap-56}},
    {0x1.2eb4ea1fed14bp-1, {0x1.0d163ccb9d6b8p-1, 0x1.6119595d0f3c3p-59}},
    {0x1.2d50a012d50a0p-1, {0x1.0f7241c9b497dp-1, 0x1.ba8443b9db19dp-55}},
    {0x1.2bef98e5a3711p-1, {0x1.11cb81787ccf8p-1, 0x1.dc70f563f9920p-56}},
    {0x1.2a91c92f3c105p-1, {0x1.1422025243d45p-1, 0x1.7e5e3b6a496ecp-55}},
    {0x1.293725bb804a5p-1, {0x1.1675cababa60ep-1, -0x1.cb19c15477c8ep-56}},
    {0x1.27dfa38a1ce4dp-1, {0x1.18c6e0ff5cf07p-1, -0x1.9a6baf4f4e637p-56}},
    {0x1.268b37cd60127p-1, {0x1.1b154b57da29ep-1, 0x1.2770a5c124ab5p-56}},
    {0x1.2539d7e9177b2p-1, {0x1.1d610fe677003p-1, 0x1.d27563647963dp-56}},
    {0x1.23eb79717605bp-1, {0x1.1faa34b87094cp-1, 0x1.c42f71ef43276p-55}},
    {0x1.22a0122a0122ap-1, {0x1.21f0bfc65beecp-1, -0x1.c24f0c9187c92p-57}},
    {0x1.21579804855e6p-1, {0x1.2434b6f483934p-1, -0x1.bebb8cf0f6d11p-57}},
    {0x1.2012012012012p-1, {0x1.26762013430e0p-1, -0x1.86a95781c6727p-56}},
    {0x1.1ecf43c7fb84cp-1, {0x1.28b500df60783p-1, 0x1.813f3f4aaa9a3p-60}},
    {0x1.1d8f5672e4abdp-1, {0x1.2af15f02640acp-1, 0x1.ed8322925675ap-56}},
    {0x1.1c522fc1ce059p-1, {0x1.2d2b4012edc9dp-1, 0x1.9ae9d3664e355p-55}},
    {0x1.1b17c67f2bae3p-1, {0x1.2f62a99509546p-1, -0x1.7dcbcc6300133p-55}},
    {0x1.19e0119e0119ep-1, {0x1.3197a0fa7fe6ap-1, 0x1.f6348fb97128fp-57}},
    {0x1.18ab083902bdbp-1, {0x1.33ca2ba328994p-1, 0x1.1c6ba66fd0910p-55}},
    {0x1.1778a191bd684p-1, {0x1.35fa4edd36ea0p-1, 0x1.727d468096436p-56}},
    {0x1.1648d50fc3201p-1, {0x1.38280fe58797fp-1, -0x1.756f4d8a9b974p-57}},
    {0x1.151b9a3fdd5c9p-1, {0x1.3a5373e7ebdf9p-1, 0x1.5ce11148e1124p-56}},
    {0x1.13f0e8d344724p-1, {0x1.3c7c7fff73206p-1, -0x1.e80db7025bed1p-60}},
    {0x1.12c8b89edc0acp-1, {0x1.3ea33936b2f5bp-1, 0x1.f66e975ec9f52p-59}},
    {0x1.11a3019a74826p-1, {0x1.40c7a4880dceap-1, 0x1.13c8b79ff2789p-58}},
    {0x1.107fbbe011080p-1, {0x1.42e9c6ddf80bfp-1, -0x1.4d411c2cd7cf1p-55}},
    {0x1.0f5edfab325a2p-1, {0x1.4509a5133bb0ap-1, -0x1.5701d7ad284a5p-55}},
    {0x1.0e40655826011p-1, {0x1.472743f33aaadp-1, -0x1.a930fed5d6b7ep-60}},
    {0x1.0d24456359e3ap-1, {0x1.4942a83a2fc07p-1, 0x1.2a18a88ca56b5p-56}},
    {0x1.0c0a7868b4171p-1, {0x1.4b5bd6956e273p-1, -0x1.2c7a06beea772p-55}},
    {0x1.0af2f722eecb5p-1, {0x1.4d72d3a39fd01p-1, 0x1.01a9a829c011bp-56}},
    {0x1.09ddba6af8360p-1, {0x1.4f87a3f5026e9p-1, -0x1.68ca8b1bcea9dp-55}},
    {0x1.08cabb37565e2p-1, {0x1.519a4c0ba3446p-1, 0x1.a332128e4a77fp-55}},
    {0x1.07b9f29b8eae2p-1, {0x1.53aad05b99b7cp-1, -0x1.7722c14b894e2p-57}},
    {0x1.06ab59c7912fbp-1, {0x1.55b9354b40bcep-1, -0x1.1f342e541a63dp-59}},
    {0x1.059eea0727586p-1, {0x1.57c57f336f191p-1, 0x1.1eac5c4377e6ep-55}},
    {0x1.04949cc1664c5p-1, {0x1.59cfb25fae87fp-1, -0x1.bb94822ace357p-57}},
    {0x1.038c6b78247fcp-1, {0x1.5bd7d30e71c73p-1, -0x1.c9649352e8e44p-67}},
    {0x1.02864fc7729e9p-1, {0x1.5ddde57149923p-1, 0x1.0fa37d75ef285p-59}},
    {0x1.0182436517a37p-1, {0x1.5fe1edad18919p-1, 0x1.92e93de3ce483p-56}},
    {0x1.0000000000000p+0, {0x0.0p+0, 0x0.0p+0}},
};

// log(x) for finite x > 0, to about 2^-70 of itself. x = 2^e f, and f is
// brought near 1 by a table entry: log x = e ln2 - log(invc) + log1p(f invc - 1).
// Mantissas just below 2 count as f/2 with e + 1, so that all x near 1 keep
// e = 0 and invc = 1 and nothing cancels.
DD log_dd(double x) {
  std::uint64_t b = std::bit_cast<std::uint64_t>(x);
  int e = int(b >> 52) - 1023;
  if (e == -1023) {  // subnormal
    b = std::bit_cast<std::uint64_t>(x * 0x1p54);
    e = int(b >> 52) - 1023 - 54;
  }
  const std::uint64_t mantissa = b & ((std::uint64_t(1) << 52) - 1);
  const int i = int(mantissa >> 45);
  double f = std::bit_cast<double>(mantissa | std::uint64_t(1023) << 52);
  if (i == 127) {
    f *= 0.5;
    e += 1;
  }
  const LogEntry& entry = LOG_TABLE[i];
  const DD fc = two_prod(f, entry.invc);
  const DD u = two_sum(fc.hi - 1, fc.lo);  // f * invc - 1, exactly; |u| <= 2^-7
  // log1p(u) = u - u^2/2 + u^3 (1/3 - u/4 + ...)
  const DD u2 = two_prod(u.hi, u.hi);
  const double v = u.hi;
  const double tail =
      v * u2.hi *
      (1.0 / 3 -
       v * (1.0 / 4 -
            v * (1.0 / 5 -
                 v * (1.0 / 6 - v * (1.0 / 7 - v * (1.0 / 8 - v * (1.0 / 9 - v * (0.1 - v / 11))))))));
  const DD head = two_sum(u.hi, -0.5 * u2.hi);
  const double low = head.lo + (((u.lo - 0.5 * u2.lo) - u.hi * u.lo) + tail);
  const double ef = e;
  const DD a = two_sum(ef * LN2_1, entry.log.hi);  // e * LN2_1 is exact
  const DD s = two_sum(a.hi, head.hi);
  return two_sum(s.hi, (a.lo + entry.log.lo + ef * LN2_2) + (s.lo + low));
}

// ---------------------------------------------------------------- atan2

constexpr DD ATAN_TABLE[17] = {
    {0x0.0p+0, 0x0.0p+0},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};
constexpr double PIO4 = 0x1.921fb54442d18p-1, THREE_PIO4 = 0x1.2d97c7f3321d2p+1;

// atan(n / d) for 0 < n <= d, finite, as hi + lo. With t = n/d near c = i/16,
// atan(t) = atan(c) + atan(u), u = (t - c) / (1 + t c), |u| <= 1/32; t and u
// are carried in two parts, so neither division costs accuracy.
DD atan_ratio(double n, double d) {
  if (n * 0x1p60 < d) return {n / d, 0};  // atan t = t (1 - t^2/3) rounds to t
  if (d > 0x1p500) {                      // scale by a power of two, exactly
    n *= 0x1p-600;
    d *= 0x1p-600;
  } else if (d < 0x1p-300) {
    n *= 0x1p600;
    d *= 0x1p600;
  }
  const double t = n / d;
  const DD td = two_prod(t, d);
  const double tl = ((n - td.hi) - td.lo) / d;
  const int i = int(t * 16 + 0.5);
  double uh = t, ul = tl;
  if (i > 0) {
    const double c = i / 16.0;
    const DD num = two_sum(t - c, tl);  // t - c is exact
    const DD tc = two_prod(t, c);
    DD den = two_sum(1, tc.hi);
    den.lo += tc.lo + tl * c;
    uh = num.hi / den.hi;
    const DD q = two_prod(uh, den.hi);
    ul = ((((num.hi - q.hi) - q.lo) + num.lo) - uh * den.lo) / den.hi;
  }
  const double z = uh * uh;
  const double poly =
      uh * z * (-1.0 / 3 + z * (1.0 / 5 + z * (-1.0 / 7 + z * (1.0 / 9 + z * (-1.0 / 11 + z * (1.0 / 13))))));
  const DD a = ATAN_TABLE[i];
  const DD s = two_sum(a.hi, uh);
  return {s.hi, s.lo + ((a.lo + ul) + poly)};
}

}  // namespace

double sin(double x) {
  const double ax = std::fabs(x);
  if (!(ax < INF)) return x - x;  // NaN for NaN and infinities
  if (ax < 0x1p-27) return x;     // sin x = x (1 - x^2/6) rounds to x
  if (ax < 0.785) return sin_kernel(x, 0);
  const Reduced r = reduce(ax);
  // sin is odd: the sign of x goes onto the result as a bit, with no branch to mispredict.
  const std::uint64_t sign = std::bit_cast<std::uint64_t>(x) & std::uint64_t(1) << 63;
  const double v = r.quadrant & 1 ? cos_kernel(r.hi, r.lo) : sin_kernel(r.hi, r.lo);
  const std::uint64_t flip = r.quadrant & 2 ? std::uint64_t(1) << 63 : 0;
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ sign ^ flip);
}

double cos(double x) {
  const double ax = std::fabs(x);
  if (!(ax < INF)) return x - x;
  if (ax < 0x1p-27) return 1;  // cos x = 1 - x^2/2 rounds to 1
  if (ax < 0.785) return cos_kernel(ax, 0);
  const Reduced r = reduce(ax);
  const double v = r.quadrant & 1 ? sin_kernel(r.hi, r.lo) : cos_kernel(r.hi, r.lo);
  return r.quadrant == 1 || r.quadrant == 2 ? -v : v;
}

double atan2(double y, double x) {
  if (std::isnan(x) || std::isnan(y)) return x + y;
  const double ax = std::fabs(x), ay = std::fabs(y);
  const bool left = std::signbit(x);  // -0 counts as the left half-plane, as in C
  const double sign = std::signbit(y) ? -1.0 : 1.0;
  if (ay == 0) return left ? sign * PI_HI : y;
  if (ax == INF) {
    if (ay == INF) return sign * (left ? THREE_PIO4 : PIO4);
    return left ? sign * PI_HI : sign * 0.0;
  }
  if (ay == INF || ax == 0) return sign * PIO2_HI;
  // atan(small/large) in [0, pi/4], then moved to its octant:
  // pi/2 - a when |y| > |x|, pi - a left of the axis, pi/2 + a for both.
  const bool steep = ay > ax;
  const DD a = steep ? atan_ratio(ax, ay) : atan_ratio(ay, ax);
  if (!steep && !left) return sign * (a.hi + a.lo);
  const DD base = steep ? DD{PIO2_HI, PIO2_LO} : DD{PI_HI, PI_LO};
  const double turn = steep && left ? 1.0 : -1.0;
  const DD s = two_sum(base.hi, turn * a.hi);
  return sign * (s.hi + (s.lo + (base.lo + turn * a.lo)));
}

double hypot(double x, double y) {
  double a = std::fabs(x), b = std::fabs(y);
  if (a == INF || b == INF) return INF;  // even beside a NaN, as in C
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a < b) std::swap(a, b);
  if (b == 0 || b * 0x1p60 < a) return a;  // sqrt(1 + (b/a)^2) rounds to 1
  double scale = 1;
  if (a > 0x1p500) {
    a *= 0x1p-600;
    b *= 0x1p-600;
    scale = 0x1p600;
  } else if (a < 0x1p-300) {
    a *= 0x1p600;
    b *= 0x1p600;
    scale = 0x1p-600;
  }
  // a^2 + b^2 in two parts, its square root, and one Newton step on the rest.
  const DD a2 = two_prod(a, a), b2 = two_prod(b, b);
  const DD s = two_sum(a2.hi, b2.hi);
  const double sl = s.lo + (a2.lo + b2.lo);
  const double r = std::sqrt(s.hi);
  const DD r2 = two_prod(r, r);
  const double fix = (((s.hi - r2.hi) - r2.lo) + sl) / (2 * r);
  return (r + fix) * scale;
}

double exp(double x) {
  if (std::isnan(x)) return x + x;
  return exp_dd(x, 0);
}

double pow(double x, double y) {
  if (y == 0 || x == 1) return 1;  // even for a NaN in the other place, as in C
  if (std::isnan(x) || std::isnan(y)) return x + y;
  const double ax = std::fabs(x), ay = std::fabs(y);
  if (ay == INF) {
    if (ax == 1) return 1;
    return (ax < 1) == (y < 0) ? INF : 0;
  }
  const bool integer = std::trunc(y) == y;
  const bool odd = integer && ay < 0x1p53 && std::trunc(0.5 * y) != 0.5 * y;
  if (x == 0) {
    if (y < 0) return odd ? 1 / x : INF;
    return odd ? x : 0;
  }
  if (ax == INF) {
    if (x > 0) return y < 0 ? 0 : INF;
    if (y < 0) return odd ? -0.0 : 0;
    return odd ? -INF : INF;
  }
  if (x < 0 && !integer) return std::numeric_limits<double>::quiet_NaN();
  const double sign = x < 0 && odd ? -1 : 1;
  // |y log x| > 2^64 * 2^-54: far past either end of exp.
  if (ay > 0x1p64) return sign * ((ax > 1) == (y > 0) ? INF : 0);
  // exp(y log x), with log x and the product carried to about 2^-70.
  const DD l = log_dd(ax);
  const DD z = two_prod(y, l.hi);
  return sign * exp_dd(z.hi, z.lo + y * l.lo);
}

}  // namespace lumarch::pmath
