/*
 * Turns raw 32-bit generator outputs into reals, indices and weighted picks; each output used
 * advances the shared state, so call order shapes later results.
 */
#include "base/random.hpp"

#include <bit>

namespace lumarch {

namespace {

std::mt19937 seeded(std::uint64_t seed) {
  // Both halves of the seed take part, so 48-bit seeds give distinct streams.
  std::seed_seq seq{static_cast<std::uint32_t>(seed & 0xffffffffu), static_cast<std::uint32_t>(seed >> 32)};
  return std::mt19937(seq);
}

}  // namespace

Stream::Stream(std::uint64_t seed) : gen_(seeded(seed)) {}

double Stream::random() {
  const std::uint64_t a = gen_() >> 5;  // 27 bits
  const std::uint64_t b = gen_() >> 6;  // 26 bits
  return static_cast<double>((a << 26) | b) * (1.0 / 9007199254740992.0);
}

std::uint32_t Stream::bits(int k) {
  // Shifting by 32 would be undefined, so k = 0 returns early.
  return k <= 0 ? 0 : gen_() >> (32 - k);
}

std::size_t Stream::below(std::size_t n) {
  if (n <= 1) return 0;
  // For n = 6, k is 3: draws span 0 to 7, and 6 or 7 is redrawn.
  const int k = std::bit_width(static_cast<std::uint32_t>(n));
  std::uint32_t r = bits(k);
  while (r >= n) r = bits(k);
  return r;
}

std::size_t Stream::weighted(std::span<const double> weights) {
  double total = 0;
  for (double w : weights) total += w;
  const double goal = random() * total;
  double sum = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    sum += weights[i];
    // Strict, so zero weights are passed over: 1, 0, 3 with goal 1 gives index 2.
    if (sum > goal) return i;
  }
  return weights.empty() ? 0 : weights.size() - 1;
}

}  // namespace lumarch
