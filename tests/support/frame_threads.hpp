// Frames drawn on a given number of threads for the life of a test's scope:
// on more than one, in bands whatever their height, as a 4K screen's are (a
// test's small frames are otherwise drawn whole on the calling thread).
#pragma once

#include "battle/arena.hpp"
#include "raster/band_pool.hpp"

namespace lumarch::testing {

class FrameThreads {
 public:
  explicit FrameThreads(int threads) { use(threads); }
  ~FrameThreads() {
    BandPool::frames().use(threads_before_);
    set_whole_frame_rows(whole_rows_before_);
  }
  FrameThreads(const FrameThreads&) = delete;
  FrameThreads& operator=(const FrameThreads&) = delete;

  void use(int threads) {
    BandPool::frames().use(threads);
    set_whole_frame_rows(threads > 1 ? 0 : whole_rows_before_);
  }

 private:
  const int threads_before_ = BandPool::frames().using_threads();
  const int whole_rows_before_ = whole_frame_rows();
};

}  // namespace lumarch::testing
