// Frame statistics for diagnosis: with LUMARCH_FRAME_STATS set in the
// environment, the controller records the interval between frames of a session
// and the cost of each window paint and of the battle frame drawn in it, and
// logs a summary when the program ends.
#pragma once

#include <string>
#include <vector>

namespace lumarch {

class FrameStats {
 public:
  static bool wanted();  // LUMARCH_FRAME_STATS is set

  void frame(double now);  // one tick of a running session
  void gap();              // the session paused or stopped: the next interval starts afresh
  void paint(double seconds);
  // A battle frame drawn in a paint: straight into the window system's image
  // (`in_place`), or into the window's buffer, its making and memory included.
  void battle(double seconds, bool in_place);
  // The share of a window's pixels that a paint in place sent to the window system.
  void sent(double share);

  // "Frame statistics: ..." or empty when nothing was recorded.
  std::string summary() const;

 private:
  std::vector<double> intervals_, paints_, battles_, sent_;
  double last_ = -1, first_ = -1, latest_ = -1;
  std::size_t in_place_ = 0;
};

}  // namespace lumarch
