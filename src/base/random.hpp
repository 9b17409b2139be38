// One Mersenne Twister stream with the few kinds of draw the battle uses.
// The conversions from raw output are our own (not the standard library's
// distributions), so one seed gives one battle with every compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>

namespace lumarch {

class Stream {
 public:
  explicit Stream(std::uint64_t seed);

  // Uniform in [0, 1) with 53 random bits.
  double random();
  // Uniform real in [a, b]: a + (b - a) * u.
  double uniform(double a, double b) { return a + (b - a) * random(); }
  // True with probability `p`.
  bool chance(double p) { return random() < p; }
  // Uniform index below n (n >= 1), by rejection, so every index is equally likely.
  std::size_t below(std::size_t n);
  // Uniform integer in [a, b].
  long integer(long a, long b) { return a + static_cast<long>(below(static_cast<std::size_t>(b - a + 1))); }
  // A uniform choice from a listed sequence.
  template <class Seq>
  const auto& choice(const Seq& seq) {
    return seq[below(std::size(seq))];
  }
  // The first index whose running sum of weights exceeds u times the total.
  std::size_t weighted(std::span<const double> weights);

 private:
  std::uint32_t bits(int k);
  std::mt19937 gen_;
};

}  // namespace lumarch
