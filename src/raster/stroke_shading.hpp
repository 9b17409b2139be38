// The innermost loops of the stroke rasteriser: the shares of a row of pixels
// near one segment of a line, and a stroke's colour through them onto the
// frame, worked out several pixels at a time.
//
// Written once for any width of lanes, it is compiled into two translation
// units: direct_strokes.cpp, for four lanes on any x86-64, and
// stroke_shading_wide.cpp, built for AVX2, for eight. Every function defined
// here has internal linkage, so that each unit keeps the code built for its
// own instruction set; the types shared between them hold data only. Both
// do the same IEEE operations in the same order on each pixel, so they give
// the same bytes; and none of them is an estimate (such as a reciprocal's),
// which processors of different makes work out differently.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumarch {

// One capsule of a stroke, in device pixels: its direction and length, the
// line's radius across it and the halo's outer edge; under a transform that
// stretches the round pen into an ellipse, also the transform's inverse and
// the radii in user units, for the caps.
struct PenShape {
  float ux, uy, length, r, glow_edge;
  float i00 = 0, i01 = 0, i10 = 0, i11 = 0, pen = 0, pen_halo = 0;
};

// A gradient's opacity along it: the stops' values joined by straight lines,
// held at the end values beyond them. a(t) = first + the sum over the pieces
// of slope * (t - start) held to [0, width]; a piece of no width is a step at
// its start.
struct Ramp {
  struct Piece {
    float start, width, slope, step;
  };
  float first;
  Piece pieces[8];
  int count;
};

// A colour faded along a linear gradient: the place along it of the pixel
// centre (x + 0.5, y + 0.5) is (x + 0.5 - dx) ux + (y + 0.5 - dy) uy + t0, and
// the next pixel's lies `step` further.
struct Fade {
  Ramp ramp;
  float r, g, b, step;
  double ux, uy, dx, dy, t0;
};

// `count` pixels of one row near a segment (a multiple of four: the extra
// pixels lie out of reach and add nothing), the first pixel's centre at
// (px0, py) from the segment's start, and where their shares go: `line`, and
// with a halo `glow`, with ways out `ways`.
struct ShadedRun {
  float px0, py;
  int count;
  std::uint8_t *line, *glow, *ways;
};

// Shades the runs of one segment: each pixel's share gathered by the larger
// share into its run's `line` and, with a halo, the halo's plain ramp into
// `glow`; with ways out, each larger share's way out of the line into `ways`.
using RowShader = void (*)(const PenShape&, const ShadedRun* runs, std::size_t count);

// Composites a line's colour, and its halo's under it where `glow` is given
// (each as four 16-bit b, g, r, a lanes, twice), through the shares of a
// stretch of pixels from `from` up to the last whole four before `n`, clearing
// the shares as it goes; gives where it stopped.
using SolidCompositor = int (*)(unsigned char* line, std::uint8_t* cover, std::uint8_t* glow, int from, int n,
                                __m128i halo, __m128i solid, bool opaque);

// Composites a faded colour through a line's shares as SolidCompositor does
// a plain one, pixel `from` of the stretch lying at (x, y).
using FadedCompositor = int (*)(unsigned char* line, std::uint8_t* cover, int from, int n, int x, int y,
                                const Fade& fade, bool opaque);

// Composites a glow onto a row of pixels from `x0` up to the last whole four
// up to `x1`: pixel x0 + k's centre lies at (dx0 + k, dy) from the glow's
// centre, takes the colour of `colours` (last_colour + 1 of them, from the
// centre out, `steps` to a pixel) nearest its distance and the share of it
// inside the rim at radius `r`. Gives where it stopped.
using GlowCompositor = int (*)(unsigned char* line, int x0, int x1, float dx0, float dy, float r, float steps,
                               const std::uint32_t* colours, int last_colour, bool opaque);

// The same, eight pixels at a time, built for AVX2 (stroke_shading_wide.cpp):
// for processors that have it.
RowShader wide_row_shader(bool halo, bool stretched, bool directed);
SolidCompositor wide_solid_compositor();
FadedCompositor wide_faded_compositor();
GlowCompositor wide_glow_compositor();

namespace {

using Four = __m128;

inline Four four(float v) {
  return _mm_set1_ps(v);
}

// Four shares, 0..1, as four rounded bytes.
inline std::uint32_t bytes(Four v) {
  const __m128i i = _mm_cvttps_epi32(
      _mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), four(1)), four(255)), four(0.5f)));
  const __m128i w = _mm_packs_epi32(i, i);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

// The larger of each byte of `to` and of `v`.
inline void raise(std::uint8_t* to, std::uint32_t v) {
  std::uint32_t old;
  std::memcpy(&old, to, 4);
  const __m128i m =
      _mm_max_epu8(_mm_cvtsi32_si128(static_cast<int>(old)), _mm_cvtsi32_si128(static_cast<int>(v)));
  const std::uint32_t out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
  std::memcpy(to, &out, 4);
}

// The way out of a line at four pixels, a unit vector each, as four bytes:
// each component in four bits, 0 to 15 for -1 to 1.
inline std::uint32_t way_codes(Four x, Four y) {
  const Four scale = four(7.49f), centre = four(8.f);
  const __m128i cx = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(x, scale), centre));
  const __m128i cy = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(y, scale), centre));
  const __m128i c = _mm_or_si128(_mm_and_si128(cx, _mm_set1_epi32(15)),
                                 _mm_slli_epi32(_mm_and_si128(cy, _mm_set1_epi32(15)), 4));
  const __m128i w = _mm_packs_epi32(c, c);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

// For each of up to eight pixels, the way of the larger of two shares: of `a`
// where it is at least `b`, else of `b`.
inline std::uint64_t larger_ways(std::uint64_t a, std::uint64_t b, std::uint64_t a_ways,
                                 std::uint64_t b_ways) {
  const __m128i va = _mm_cvtsi64_si128(static_cast<long long>(a));
  const __m128i keep = _mm_cmpeq_epi8(_mm_max_epu8(va, _mm_cvtsi64_si128(static_cast<long long>(b))), va);
  const __m128i w = _mm_or_si128(_mm_and_si128(keep, _mm_cvtsi64_si128(static_cast<long long>(a_ways))),
                                 _mm_andnot_si128(keep, _mm_cvtsi64_si128(static_cast<long long>(b_ways))));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(w));
}

// The larger of each of `Bytes` bytes of `to` and of `v`, and with each larger
// share its way out.
template <int Bytes, class Word>
inline void raise(std::uint8_t* to, Word v, std::uint8_t* ways, Word new_ways) {
  Word old = 0, old_ways = 0;
  std::memcpy(&old, to, Bytes);
  std::memcpy(&old_ways, ways, Bytes);
  const Word out = static_cast<Word>(
                 _mm_cvtsi128_si64(_mm_max_epu8(_mm_cvtsi64_si128(static_cast<long long>(old)),
                                                _mm_cvtsi64_si128(static_cast<long long>(v))))),
             out_ways = static_cast<Word>(larger_ways(old, v, old_ways, new_ways));
  std::memcpy(to, &out, Bytes);
  std::memcpy(ways, &out_ways, Bytes);
}

// Pixman's rounded product of 8-bit fractions, in 16-bit lanes.
inline __m128i mul_un8(__m128i a, __m128i b) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(0x80));
  return _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(t, 8), t), 8);
}

// OVER of one colour (b, g, r, a in 16-bit lanes, twice) through the masks of
// two pixels (each repeated in its four lanes) onto those pixels.
inline __m128i over_two(__m128i pixels, __m128i colour, __m128i masks) {
  const __m128i s = mul_un8(colour, masks);
  const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xff), 0xff);
  return _mm_add_epi16(s, mul_un8(pixels, _mm_sub_epi16(_mm_set1_epi16(255), alpha)));
}

// Each of four 8-bit masks repeated in its pixel's four bytes.
inline __m128i spread_masks(std::uint32_t masks) {
  __m128i m = _mm_cvtsi32_si128(static_cast<int>(masks));
  m = _mm_unpacklo_epi8(m, m);
  return _mm_unpacklo_epi16(m, m);
}

// OVER through four 8-bit masks onto four pixels, the colours in 16-bit lanes:
// `first` for the first two pixels, `last` for the other two.
inline void over_four_lanes(unsigned char* pixels, __m128i first, __m128i last, std::uint32_t masks,
                            bool opaque) {
  const __m128i zero = _mm_setzero_si128(), m = spread_masks(masks);
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i lo = over_two(_mm_unpacklo_epi8(p, zero), first, _mm_unpacklo_epi8(m, zero));
  const __m128i hi = over_two(_mm_unpackhi_epi8(p, zero), last, _mm_unpackhi_epi8(m, zero));
  __m128i out = _mm_packus_epi16(lo, hi);
  if (opaque) out = _mm_or_si128(out, _mm_set1_epi32(static_cast<int>(0xff000000u)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), out);
}

// OVER of one colour through four 8-bit masks onto four pixels, as `over` does one.
inline void over_four(unsigned char* pixels, __m128i colour, std::uint32_t masks, bool opaque) {
  over_four_lanes(pixels, colour, colour, masks, opaque);
}

// The same for a halo's colour and then a line's, each through its own masks,
// as two `over_four` would do one after the other.
inline void over_four_twice(unsigned char* pixels, __m128i under, std::uint32_t under_masks, __m128i colour,
                            std::uint32_t masks, bool opaque) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i mu = spread_masks(under_masks), m = spread_masks(masks);
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  __m128i lo = over_two(_mm_unpacklo_epi8(p, zero), under, _mm_unpacklo_epi8(mu, zero));
  __m128i hi = over_two(_mm_unpackhi_epi8(p, zero), under, _mm_unpackhi_epi8(mu, zero));
  lo = over_two(lo, colour, _mm_unpacklo_epi8(m, zero));
  hi = over_two(hi, colour, _mm_unpackhi_epi8(m, zero));
  __m128i out = _mm_packus_epi16(lo, hi);
  if (opaque) out = _mm_or_si128(out, _mm_set1_epi32(static_cast<int>(0xff000000u)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), out);
}

#if defined(__AVX2__)
// The same eight pixels at a time: each 128-bit half of a register holds four
// pixels, and is worked on as the four-pixel forms above work on theirs.
inline __m256i mul_un8(__m256i a, __m256i b) {
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(0x80));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_srli_epi16(t, 8), t), 8);
}

inline __m256i over_two(__m256i pixels, __m256i colour, __m256i masks) {
  const __m256i s = mul_un8(colour, masks);
  const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xff), 0xff);
  return _mm256_add_epi16(s, mul_un8(pixels, _mm256_sub_epi16(_mm256_set1_epi16(255), alpha)));
}

// Each of eight 8-bit masks repeated in its pixel's four bytes.
inline __m256i spread_masks(std::uint64_t masks) {
  __m128i m = _mm_cvtsi64_si128(static_cast<long long>(masks));
  m = _mm_unpacklo_epi8(m, m);
  return _mm256_set_m128i(_mm_unpackhi_epi16(m, m), _mm_unpacklo_epi16(m, m));
}

// OVER of `under` through `under_masks` (when given) and then of `colour`
// through `masks` onto eight pixels.
inline void over_eight(unsigned char* pixels, const __m256i* under, std::uint64_t under_masks, __m256i colour,
                       std::uint64_t masks, bool opaque) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  __m256i lo = _mm256_unpacklo_epi8(p, zero), hi = _mm256_unpackhi_epi8(p, zero);
  if (under) {
    const __m256i mu = spread_masks(under_masks);
    lo = over_two(lo, *under, _mm256_unpacklo_epi8(mu, zero));
    hi = over_two(hi, *under, _mm256_unpackhi_epi8(mu, zero));
  }
  const __m256i m = spread_masks(masks);
  lo = over_two(lo, colour, _mm256_unpacklo_epi8(m, zero));
  hi = over_two(hi, colour, _mm256_unpackhi_epi8(m, zero));
  __m256i out = _mm256_packus_epi16(lo, hi);
  if (opaque) out = _mm256_or_si256(out, _mm256_set1_epi32(static_cast<int>(0xff000000u)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), out);
}
#endif

// This unit's SolidCompositor: where both a halo and a line reach a group of
// pixels, the halo goes under the line, as its own stroke would; a group that
// neither reaches is left as it is.
int composite_solid(unsigned char* line, std::uint8_t* cover, std::uint8_t* glow, int i, int n, __m128i halo,
                    __m128i solid, bool opaque) {
#if defined(__AVX2__)
  const __m256i halo8 = _mm256_broadcastsi128_si256(halo), solid8 = _mm256_broadcastsi128_si256(solid);
  for (; i + 7 < n; i += 8) {
    std::uint64_t lit, glowing = 0;
    std::memcpy(&lit, cover + i, 8);
    if (glow) std::memcpy(&glowing, glow + i, 8);
    if ((lit | glowing) == 0) continue;
    if (glowing && lit)
      over_eight(line + 4 * i, &halo8, glowing, solid8, lit, opaque);
    else if (glowing)
      over_eight(line + 4 * i, nullptr, 0, halo8, glowing, opaque);
    else
      over_eight(line + 4 * i, nullptr, 0, solid8, lit, opaque);
    std::memset(cover + i, 0, 8);
    if (glow) std::memset(glow + i, 0, 8);
  }
#endif
  for (; i + 3 < n; i += 4) {
    std::uint32_t lit, glowing = 0;
    std::memcpy(&lit, cover + i, 4);
    if (glow) std::memcpy(&glowing, glow + i, 4);
    if ((lit | glowing) == 0) continue;
    if (glowing && lit)
      over_four_twice(line + 4 * i, halo, glowing, solid, lit, opaque);
    else if (glowing)
      over_four(line + 4 * i, halo, glowing, opaque);
    else
      over_four(line + 4 * i, solid, lit, opaque);
    std::memset(cover + i, 0, 4);
    if (glow) std::memset(glow + i, 0, 4);
  }
  return i;
}

// Four lanes, with SSE.
struct Lanes4 {
  using V = __m128;
  using Bits = std::uint32_t;  // a byte a lane
  static constexpr int N = 4;
  static constexpr int ALL = 0xf;
  static V set(float v) { return _mm_set1_ps(v); }
  static V zero() { return _mm_setzero_ps(); }
  static V steps() { return _mm_set_ps(3, 2, 1, 0); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V sub(V a, V b) { return _mm_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm_mul_ps(a, b); }
  static V div(V a, V b) { return _mm_div_ps(a, b); }
  static V min(V a, V b) { return _mm_min_ps(a, b); }
  static V max(V a, V b) { return _mm_max_ps(a, b); }
  static V sqrt(V a) { return _mm_sqrt_ps(a); }
  static V abs(V a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
  static V or_(V a, V b) { return _mm_or_ps(a, b); }
  static V and_(V a, V b) { return _mm_and_ps(a, b); }
  static V lt(V a, V b) { return _mm_cmplt_ps(a, b); }
  static V gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
  static V ge(V a, V b) { return _mm_cmpge_ps(a, b); }
  static V pick(V mask, V yes, V no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }
  static int mask(V a) { return _mm_movemask_ps(a); }
  using I = __m128i;
  static I truncated(V v) { return _mm_cvttps_epi32(v); }
  static I right(I v, int n) { return _mm_srli_epi32(v, n); }
  static I left(I v, int n) { return _mm_slli_epi32(v, n); }
  static I or_(I a, I b) { return _mm_or_si128(a, b); }
  static Bits bytes(V v) { return lumarch::bytes(v); }
  static Bits way_codes(V x, V y) { return lumarch::way_codes(x, y); }
  static void raise(std::uint8_t* to, Bits v) { lumarch::raise(to, v); }
  static void raise(std::uint8_t* to, Bits v, std::uint8_t* ways, Bits new_ways) {
    lumarch::raise<4>(to, v, ways, new_ways);
  }
};

#if defined(__AVX2__)
// Eight lanes, with AVX2; bytes are packed a half at a time, as Lanes4 packs them.
struct Lanes8 {
  using V = __m256;
  using Bits = std::uint64_t;
  static constexpr int N = 8;
  static constexpr int ALL = 0xff;
  static V set(float v) { return _mm256_set1_ps(v); }
  static V zero() { return _mm256_setzero_ps(); }
  static V steps() { return _mm256_set_ps(7, 6, 5, 4, 3, 2, 1, 0); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V div(V a, V b) { return _mm256_div_ps(a, b); }
  static V min(V a, V b) { return _mm256_min_ps(a, b); }
  static V max(V a, V b) { return _mm256_max_ps(a, b); }
  static V sqrt(V a) { return _mm256_sqrt_ps(a); }
  static V abs(V a) { return _mm256_and_ps(a, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
  static V or_(V a, V b) { return _mm256_or_ps(a, b); }
  static V and_(V a, V b) { return _mm256_and_ps(a, b); }
  static V lt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
  static V gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
  static V ge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
  static V pick(V mask, V yes, V no) {
    return _mm256_or_ps(_mm256_and_ps(mask, yes), _mm256_andnot_ps(mask, no));
  }
  static int mask(V a) { return _mm256_movemask_ps(a); }
  using I = __m256i;
  static I truncated(V v) { return _mm256_cvttps_epi32(v); }
  static I right(I v, int n) { return _mm256_srli_epi32(v, n); }
  static I left(I v, int n) { return _mm256_slli_epi32(v, n); }
  static I or_(I a, I b) { return _mm256_or_si256(a, b); }
  static Bits halves(std::uint32_t low, std::uint32_t high) { return low | static_cast<Bits>(high) << 32; }
  static Bits bytes(V v) {
    return halves(lumarch::bytes(_mm256_castps256_ps128(v)), lumarch::bytes(_mm256_extractf128_ps(v, 1)));
  }
  static Bits way_codes(V x, V y) {
    return halves(lumarch::way_codes(_mm256_castps256_ps128(x), _mm256_castps256_ps128(y)),
                  lumarch::way_codes(_mm256_extractf128_ps(x, 1), _mm256_extractf128_ps(y, 1)));
  }
  static void raise(std::uint8_t* to, Bits v) {
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                     _mm_max_epu8(old, _mm_cvtsi64_si128(static_cast<long long>(v))));
  }
  static void raise(std::uint8_t* to, Bits v, std::uint8_t* ways, Bits new_ways) {
    lumarch::raise<8>(to, v, ways, new_ways);
  }
};
#endif

// OVER of four premultiplied colours, one per pixel, onto four pixels wholly
// covered: as through masks of 255, which leave a colour as it is.
inline void over_four_colours(unsigned char* pixels, __m128i colours, bool opaque) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  auto over = [&](__m128i d, __m128i s) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xff), 0xff);
    return _mm_add_epi16(s, mul_un8(d, _mm_sub_epi16(full, alpha)));
  };
  const __m128i lo = over(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(colours, zero));
  const __m128i hi = over(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(colours, zero));
  __m128i out = _mm_packus_epi16(lo, hi);
  if (opaque) out = _mm_or_si128(out, _mm_set1_epi32(static_cast<int>(0xff000000u)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), out);
}

// OVER of four premultiplied colours, one per pixel, through four 8-bit masks
// onto four pixels.
inline void over_four_colours(unsigned char* pixels, __m128i colours, std::uint32_t masks, bool opaque) {
  const __m128i zero = _mm_setzero_si128();
  over_four_lanes(pixels, _mm_unpacklo_epi8(colours, zero), _mm_unpackhi_epi8(colours, zero), masks, opaque);
}

#if defined(__AVX2__)
// OVER of eight premultiplied colours, one per pixel, through eight 8-bit
// masks onto eight pixels; masks of 255 leave a colour as it is.
inline void over_eight_colours(unsigned char* pixels, __m256i colours, std::uint64_t masks, bool opaque) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  __m256i first = _mm256_unpacklo_epi8(colours, zero), last = _mm256_unpackhi_epi8(colours, zero);
  if (masks != ~std::uint64_t{0}) {
    const __m256i m = spread_masks(masks);
    first = mul_un8(first, _mm256_unpacklo_epi8(m, zero));
    last = mul_un8(last, _mm256_unpackhi_epi8(m, zero));
  }
  auto over = [&](__m256i d, __m256i s) {
    const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xff), 0xff);
    return _mm256_add_epi16(s, mul_un8(d, _mm256_sub_epi16(_mm256_set1_epi16(255), alpha)));
  };
  __m256i out = _mm256_packus_epi16(over(_mm256_unpacklo_epi8(p, zero), first),
                                    over(_mm256_unpackhi_epi8(p, zero), last));
  if (opaque) out = _mm256_or_si256(out, _mm256_set1_epi32(static_cast<int>(0xff000000u)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), out);
}
#endif

// Takes a gradient's stops; false for more stops than a Ramp holds.
template <class Stops>
bool take(Ramp& ramp, const Stops& stops) {
  if (stops.size() > sizeof ramp.pieces / sizeof ramp.pieces[0]) return false;
  ramp.first = static_cast<float>(stops.front().alpha);
  ramp.count = 0;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const double width = stops[i].at - stops[i - 1].at, rise = stops[i].alpha - stops[i - 1].alpha;
    Ramp::Piece& p = ramp.pieces[ramp.count++];
    p.start = static_cast<float>(stops[i - 1].at);
    p.width = static_cast<float>(width > 0 ? width : 0.0);
    p.slope = width > 0 ? static_cast<float>(rise / width) : 0.f;
    p.step = width > 0 ? 0.f : static_cast<float>(rise);
  }
  return true;
}

// The ramp's opacity at each lane's place t.
template <class L = Lanes4>
typename L::V at(const Ramp& ramp, typename L::V t) {
  using V = typename L::V;
  V a = L::set(ramp.first);
  for (int i = 0; i < ramp.count; ++i) {
    const Ramp::Piece& p = ramp.pieces[i];
    const V into = L::sub(t, L::set(p.start));
    const V held = L::min(L::max(into, L::zero()), L::set(p.width));
    a = L::add(a, L::mul(held, L::set(p.slope)));
    a = L::add(a, L::and_(L::gt(into, L::zero()), L::set(p.step)));
  }
  return a;
}

// A colour channel times each lane's opacity, as cairo hands a channel to
// pixman: 16 bits, then the top 8.
template <class L>
typename L::I channel_times(float c, typename L::V alpha) {
  const typename L::V v = L::min(L::max(L::mul(L::set(c), alpha), L::zero()), L::set(1));
  return L::right(L::truncated(L::add(L::mul(v, L::set(65535)), L::set(0.5f))), 8);
}

// Premultiplied pixels of one colour at each lane's opacity, held to 0..1.
template <class L>
typename L::I premultiplied(float r, float g, float b, typename L::V alpha) {
  alpha = L::min(L::max(alpha, L::zero()), L::set(1));
  return L::or_(L::or_(channel_times<L>(b, alpha), L::left(channel_times<L>(g, alpha), 8)),
                L::or_(L::left(channel_times<L>(r, alpha), 16), L::left(channel_times<L>(1, alpha), 24)));
}

inline __m128i premultiplied_four(float r, float g, float b, Four alpha) {
  return premultiplied<Lanes4>(r, g, b, alpha);
}

// The places along a fade of four pixels of a row from (x, y) on.
inline Four places(const Fade& fade, int x, int y) {
  const float t0 =
      static_cast<float>((x + 0.5 - fade.dx) * fade.ux + (y + 0.5 - fade.dy) * fade.uy + fade.t0);
  return _mm_add_ps(four(t0), _mm_mul_ps(_mm_set_ps(3, 2, 1, 0), four(fade.step)));
}

// This unit's FadedCompositor. Eight pixels take their places as two fours do,
// so either width gives the same colours.
int composite_faded(unsigned char* line, std::uint8_t* cover, int i, int n, int x, int y, const Fade& fade,
                    bool opaque) {
#if defined(__AVX2__)
  for (; i + 7 < n; i += 8) {
    std::uint64_t lit;
    std::memcpy(&lit, cover + i, 8);
    if (lit == 0) continue;
    const __m256 t = _mm256_set_m128(places(fade, x + i + 4, y), places(fade, x + i, y));
    over_eight_colours(line + 4 * i, premultiplied<Lanes8>(fade.r, fade.g, fade.b, at<Lanes8>(fade.ramp, t)),
                       lit, opaque);
    std::memset(cover + i, 0, 8);
  }
#endif
  for (; i + 3 < n; i += 4) {
    std::uint32_t lit;
    std::memcpy(&lit, cover + i, 4);
    if (lit == 0) continue;
    over_four_colours(line + 4 * i,
                      premultiplied_four(fade.r, fade.g, fade.b, at(fade.ramp, places(fade, x + i, y))), lit,
                      opaque);
    std::memset(cover + i, 0, 4);
  }
  return i;
}

// This unit's GlowCompositor. Each pixel's place is its row's first place
// plus an exact whole number, so any width of lanes works out the same.
int composite_glow(unsigned char* line, int x0, int x1, float dx0, float dy, float r, float steps,
                   const std::uint32_t* colours, int last_colour, bool opaque) {
  int x = x0;
#if defined(__AVX2__)
  {
    using L = Lanes8;
    const L::V fdx0 = L::set(dx0), fdy = L::set(dy), dy2 = L::mul(fdy, fdy), half = L::set(0.5f);
    for (; x + 7 <= x1; x += 8) {
      const L::V dx = L::add(fdx0, L::add(L::set(static_cast<float>(x - x0)), L::steps()));
      const L::V d = L::sqrt(L::add(L::mul(dx, dx), dy2));
      // The gradient nearest the pixel's centre, and the share of the pixel
      // inside the rim, where the gradient has all but faded.
      const __m256i at = _mm256_cvttps_epi32(
          L::min(L::add(L::mul(d, L::set(steps)), half), L::set(static_cast<float>(last_colour))));
      const std::uint64_t masks = L::bytes(L::min(L::add(L::sub(L::set(r), d), half), L::set(1)));
      if (!masks) continue;
      const __m256i four_colours = _mm256_i32gather_epi32(reinterpret_cast<const int*>(colours), at, 4);
      if (_mm256_testz_si256(four_colours, four_colours)) continue;
      over_eight_colours(line + 4 * x, four_colours, masks, opaque);
    }
  }
#endif
  using L = Lanes4;
  const L::V fdx0 = L::set(dx0), fdy = L::set(dy), dy2 = L::mul(fdy, fdy), half = L::set(0.5f);
  for (; x + 3 <= x1; x += 4) {
    const L::V dx = L::add(fdx0, L::add(L::set(static_cast<float>(x - x0)), L::steps()));
    const L::V d = L::sqrt(L::add(L::mul(dx, dx), dy2));
    alignas(16) std::int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at),
                    _mm_cvttps_epi32(L::min(L::add(L::mul(d, L::set(steps)), half),
                                            L::set(static_cast<float>(last_colour)))));
    const std::uint32_t masks = L::bytes(L::min(L::add(L::sub(L::set(r), d), half), L::set(1)));
    if (!masks) continue;
    const __m128i four_colours =
        _mm_set_epi32(static_cast<int>(colours[at[3]]), static_cast<int>(colours[at[2]]),
                      static_cast<int>(colours[at[1]]), static_cast<int>(colours[at[0]]));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(four_colours, _mm_setzero_si128())) == 0xffff) continue;
    if (masks == 0xffffffffu)
      over_four_colours(line + 4 * x, four_colours, opaque);
    else
      over_four_colours(line + 4 * x, four_colours, masks, opaque);
  }
  return x;
}

// A unit pixel seen along the normal (nx, ny) of a straight edge is the sum of
// two even spreads, of widths a = min(|nx|, |ny|) and b = max(|nx|, |ny|); the
// share of it inside the edge, its centre at depth s, rises quadratically, then
// linearly, then quadratically again:
//   (Q(s + o) - Q(s + i) - Q(s - i) + Q(s - o)) / 2ab,  Q(x) = max(x, 0)^2,
// with o = (a + b) / 2 and i = (b - a) / 2. A floor under a keeps the terms from
// cancelling in single precision; it rounds the ramp's corners by a hair.
template <class L>
struct Across {
  using V = typename L::V;
  V outer, inner, inv2ab;
  // The spread along the normal (|nx|, |ny|) of each lane.
  Across(V nx, V ny) {
    const V a = L::max(L::min(nx, ny), L::set(1.0f / 64));
    const V b = L::max(L::max(nx, ny), a);
    outer = L::mul(L::add(a, b), L::set(0.5f));
    inner = L::mul(L::sub(b, a), L::set(0.5f));
    inv2ab = L::div(L::set(0.5f), L::mul(a, b));
  }
  static V positive_square(V x) {
    x = L::max(x, L::zero());
    return L::mul(x, x);
  }
  V share(V s) const {
    const V sum = L::add(L::sub(positive_square(L::add(s, outer)), positive_square(L::add(s, inner))),
                         L::sub(positive_square(L::sub(s, outer)), positive_square(L::sub(s, inner))));
    return L::mul(sum, inv2ab);
  }
};

// The pen's values in every lane, taken once for a run of rows.
template <class L>
struct PenLanes {
  using V = typename L::V;
  V ux, uy, length, r, glow_edge;
  explicit PenLanes(const PenShape& k)
      : ux(L::set(k.ux)),
        uy(L::set(k.uy)),
        length(L::set(k.length)),
        r(L::set(k.r)),
        glow_edge(L::set(k.glow_edge)) {}
};

// What L::N pixels take from a segment: their shares of the line, of its halo,
// and with them the way out of the line at each; `lit` is false where only the
// halo reaches them, and their shares of the line are then all zero.
template <class L>
struct LaneShares {
  typename L::Bits line = 0, glow = 0, ways = 0;
  bool lit = false;
};

// The shares of L::N pixels whose centres lie at (px, py) from the segment's
// start, `along_y` being py times the segment's direction's y. Each lane is
// worked out on its own, so pixels of any rows may share the lanes and get the
// same bytes.
template <class L, bool Halo, bool Stretched, bool Directed>
__attribute__((always_inline)) inline LaneShares<L> shade_pixels(const PenShape& k, const PenLanes<L>& pen,
                                                                 typename L::V px, typename L::V py,
                                                                 typename L::V along_y) {
  using V = typename L::V;
  const V zero = L::zero();
  LaneShares<L> out;
  // The nearest point of the segment; beyond an end, the end itself.
  const V along = L::add(L::mul(px, pen.ux), along_y);
  const V t = L::min(L::max(along, zero), pen.length);
  const V qx = L::sub(px, L::mul(t, pen.ux)), qy = L::sub(py, L::mul(t, pen.uy));
  const V d = L::sqrt(L::add(L::mul(qx, qx), L::mul(qy, qy)));
  // How deep each pixel centre lies inside the line's near and far edges
  // and the halo's edge, and the way across those edges: the way to the
  // nearest point (along the line beside it, and at a round cap as if the
  // cap were straight there). A centre on the line takes the line's normal.
  V outer = L::sub(pen.r, d), inner = L::sub(zero, L::add(pen.r, d));
  V glowing = L::sub(pen.glow_edge, d);
  V inv, nx, ny;
  const auto normals = [&] {
    const V centred = L::lt(d, L::set(1e-3f));
    inv = L::div(L::set(1), L::max(d, L::set(1e-3f)));
    nx = L::pick(centred, L::set(std::fabs(k.uy)), L::mul(L::abs(qx), inv));
    ny = L::pick(centred, L::set(std::fabs(k.ux)), L::mul(L::abs(qy), inv));
  };
  if constexpr (Stretched) {
    normals();
    const V end = L::or_(L::lt(along, zero), L::gt(along, pen.length));
    if (L::mask(end)) {
      // Beyond an end the cap is the stretched pen: measured in the pen's
      // own space, and brought back across the ellipse's edge by the
      // steepness of that measure in device space.
      const V i00 = L::set(k.i00), i01 = L::set(k.i01), i10 = L::set(k.i10), i11 = L::set(k.i11);
      const V wx = L::add(L::mul(i00, qx), L::mul(i01, qy));
      const V wy = L::add(L::mul(i10, qx), L::mul(i11, qy));
      const V du = L::max(L::sqrt(L::add(L::mul(wx, wx), L::mul(wy, wy))), L::set(1e-4f));
      const V inv_du = L::div(L::set(1), du);
      const V hx = L::mul(wx, inv_du), hy = L::mul(wy, inv_du);
      const V mx = L::add(L::mul(i00, hx), L::mul(i10, hy));
      const V my = L::add(L::mul(i01, hx), L::mul(i11, hy));
      const V inv_g = L::div(L::set(1), L::sqrt(L::add(L::mul(mx, mx), L::mul(my, my))));
      const V pen_radius = L::set(k.pen), pen_halo = L::set(k.pen_halo);
      nx = L::pick(end, L::mul(L::abs(mx), inv_g), nx);
      ny = L::pick(end, L::mul(L::abs(my), inv_g), ny);
      outer = L::pick(end, L::mul(L::sub(pen_radius, du), inv_g), outer);
      inner = L::pick(end, L::mul(L::sub(zero, L::add(pen_radius, du)), inv_g), inner);
      glowing = L::pick(end, L::add(L::mul(L::sub(pen_halo, du), inv_g), L::set(0.5f)), glowing);
    }
  }
  // The halo is faint: a plain ramp across its edge is as good as exact there.
  if constexpr (Halo) {
    out.glow = L::bytes(glowing);
    // Out here only the halo reaches.
    if (L::mask(L::gt(outer, L::sub(zero, L::set(0.7072f)))) == 0) return out;
  }
  // A round pen's edges face the nearest point: only needed within the line.
  if constexpr (!Stretched) normals();
  // A pixel whose centre lies at least 0.7072 inside an edge is wholly on
  // that side of it (a pixel's spread along any normal is at most half its
  // diagonal), so deep inside a wide line there is nothing to work out.
  const V edge = L::set(0.7072f);
  const bool far_side_clear = L::mask(L::gt(inner, L::sub(zero, edge))) == 0;
  out.line = ~typename L::Bits{0};
  if (!far_side_clear || L::mask(L::ge(outer, edge)) != L::ALL) {
    const Across<L> side(nx, ny);
    const V near = side.share(outer);
    out.line = L::bytes(far_side_clear ? near : L::sub(near, side.share(inner)));
  }
  // The way out of the line at each pixel, from the line's nearest point.
  if constexpr (Directed) out.ways = L::way_codes(L::mul(qx, inv), L::mul(qy, inv));
  out.lit = true;
  return out;
}

// Gathers L::N shares into a row by the larger share (and its way out), and
// the halo's likewise.
template <class L, bool Halo, bool Directed>
inline void raise_shares(const LaneShares<L>& s, std::uint8_t* line, std::uint8_t* glow, std::uint8_t* ways) {
  if constexpr (Halo) L::raise(glow, s.glow);
  if (!s.lit) return;
  if constexpr (Directed) {
    L::raise(line, s.line, ways, s.ways);
  } else {
    L::raise(line, s.line);
  }
}

// Shades pixels `from` to `to` of a row, L::N at a time (`to - from` a
// multiple of L::N); see RowShader.
template <class L, bool Halo, bool Stretched, bool Directed>
inline void shade_lanes(const PenShape& k, const PenLanes<L>& pen, int from, int to, const ShadedRun& run) {
  using V = typename L::V;
  const V step = L::steps(), px0 = L::set(run.px0), py = L::set(run.py), along_y = L::mul(py, pen.uy);
  for (int i = from; i < to; i += L::N) {
    // Each lane's column is exact, so any width of lanes rounds each pixel's
    // place the same way.
    const V px = L::add(px0, L::add(L::set(static_cast<float>(i)), step));
    raise_shares<L, Halo, Directed>(shade_pixels<L, Halo, Stretched, Directed>(k, pen, px, py, along_y),
                                    run.line + i, Halo ? run.glow + i : nullptr,
                                    Directed ? run.ways + i : nullptr);
  }
}

#if defined(__AVX2__)
// The last four pixels of two runs (pixel `at` of a's and `bt` of b's) in one
// pass of eight lanes, a's in the lower four: each lane's place is worked out
// as four lanes work it out, so the bytes are the same.
template <bool Halo, bool Stretched, bool Directed>
inline void shade_two_fours(const PenShape& k, const PenLanes<Lanes8>& pen, const ShadedRun& a, int at,
                            const ShadedRun& b, int bt) {
  using L = Lanes8;
  const auto both = [](float low, float high) {
    return _mm256_setr_m128(_mm_set1_ps(low), _mm_set1_ps(high));
  };
  const L::V steps = _mm256_setr_ps(0, 1, 2, 3, 0, 1, 2, 3);
  const L::V px =
      L::add(both(a.px0, b.px0), L::add(both(static_cast<float>(at), static_cast<float>(bt)), steps));
  const L::V py = both(a.py, b.py);
  const LaneShares<L> s = shade_pixels<L, Halo, Stretched, Directed>(k, pen, px, py, L::mul(py, pen.uy));
  const auto low = [](L::Bits v) { return static_cast<std::uint32_t>(v); };
  const auto high = [](L::Bits v) { return static_cast<std::uint32_t>(v >> 32); };
  const LaneShares<Lanes4> first{low(s.line), low(s.glow), low(s.ways), s.lit};
  const LaneShares<Lanes4> second{high(s.line), high(s.glow), high(s.ways), s.lit};
  raise_shares<Lanes4, Halo, Directed>(first, a.line + at, Halo ? a.glow + at : nullptr,
                                       Directed ? a.ways + at : nullptr);
  raise_shares<Lanes4, Halo, Directed>(second, b.line + bt, Halo ? b.glow + bt : nullptr,
                                       Directed ? b.ways + bt : nullptr);
}
#endif

// Shades the runs of one segment, row after row, by the widest lanes this
// unit is built for; with eight lanes, the four pixels left at the end of a
// run go in twos of runs, as most runs of a thin line are four pixels.
template <bool Halo, bool Stretched, bool Directed>
void shade_rows(const PenShape& k, const ShadedRun* runs, std::size_t count) {
#if defined(__AVX2__)
  const PenLanes<Lanes8> pen(k);
  const ShadedRun* waiting = nullptr;  // a run whose last four wait for a second
  int waiting_at = 0;
  for (const ShadedRun* run = runs; run != runs + count; ++run) {
    const int eights = run->count / Lanes8::N * Lanes8::N;
    shade_lanes<Lanes8, Halo, Stretched, Directed>(k, pen, 0, eights, *run);
    if (eights == run->count) continue;
    if (!waiting) {
      waiting = run;
      waiting_at = eights;
      continue;
    }
    shade_two_fours<Halo, Stretched, Directed>(k, pen, *waiting, waiting_at, *run, eights);
    waiting = nullptr;
  }
  if (waiting) {
    shade_lanes<Lanes4, Halo, Stretched, Directed>(k, PenLanes<Lanes4>(k), waiting_at, waiting_at + 4,
                                                   *waiting);
  }
#else
  const PenLanes<Lanes4> pen(k);
  for (const ShadedRun* run = runs; run != runs + count; ++run)
    shade_lanes<Lanes4, Halo, Stretched, Directed>(k, pen, 0, run->count, *run);
#endif
}

// This unit's row shader for a stroke with or without a halo, a stretched
// pen, and ways out.
inline RowShader row_shader(bool halo, bool stretched, bool directed) {
  static constexpr RowShader shaders[2][2][2] = {
      {{shade_rows<false, false, false>, shade_rows<false, false, true>},
       {shade_rows<false, true, false>, shade_rows<false, true, true>}},
      {{shade_rows<true, false, false>, shade_rows<true, false, true>},
       {shade_rows<true, true, false>, shade_rows<true, true, true>}},
  };
  return shaders[halo][stretched][directed];
}

}  // namespace
}  // namespace lumarch
