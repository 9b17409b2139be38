#include "shell/frame_stats.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace lumarch {

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

}  // namespace

bool FrameStats::wanted() {
  const char* v = std::getenv("LUMARCH_FRAME_STATS");
  return v && *v;
}

void FrameStats::frame(double now) {
  if (last_ >= 0) intervals_.push_back(now - last_);
  if (first_ < 0) first_ = now;
  last_ = latest_ = now;
}

void FrameStats::gap() {
  last_ = -1;
}

void FrameStats::paint(double seconds) {
  paints_.push_back(seconds);
}

void FrameStats::battle(double seconds, bool in_place) {
  battles_.push_back(seconds);
  in_place_ += in_place;
}

void FrameStats::sent(double share) {
  sent_.push_back(share);
}

std::string FrameStats::summary() const {
  if (intervals_.empty()) return "";
  double total = 0;
  for (double d : intervals_) total += d;
  char text[320];
  std::snprintf(text, sizeof text,
                "Frame statistics: %zu frames, %.1f fps; interval median %.2f ms, p95 %.2f ms, max %.2f ms; "
                "paint median %.2f ms, p95 %.2f ms over %zu paints, the first %.2f ms",
                intervals_.size() + 1, static_cast<double>(intervals_.size()) / total,
                1000 * percentile(intervals_, 0.5), 1000 * percentile(intervals_, 0.95),
                1000 * *std::max_element(intervals_.begin(), intervals_.end()),
                1000 * percentile(paints_, 0.5), 1000 * percentile(paints_, 0.95), paints_.size(),
                1000 * (paints_.empty() ? 0 : paints_.front()));
  std::string out = text;
  if (!battles_.empty()) {
    std::snprintf(text, sizeof text,
                  "; battle frame median %.2f ms, p95 %.2f ms, the first %.2f ms, %zu of %zu drawn in place",
                  1000 * percentile(battles_, 0.5), 1000 * percentile(battles_, 0.95),
                  1000 * battles_.front(), in_place_, battles_.size());
    out += text;
  }
  if (!sent_.empty()) {
    std::snprintf(text, sizeof text, ", sending a median %.1f %% of the window's pixels",
                  100 * percentile(sent_, 0.5));
    out += text;
  }
  return out;
}

}  // namespace lumarch
