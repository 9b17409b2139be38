// A few worker threads that draw horizontal bands of one frame. The arena is
// only read while drawing, and every band writes its own rows, so the bands
// share nothing they write; the caller draws bands too and waits for all.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "raster/processors.hpp"

namespace lumarch {

class BandPool {
 public:
  explicit BandPool(int workers) : using_(workers + 1) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  ~BandPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // Threads that draw, the caller included.
  int width() const { return static_cast<int>(threads_.size()) + 1; }

  // Draws with at most this many threads, the caller's included, from the next
  // frame on: a benchmark puts one core beside all of them this way.
  void use(int threads) { using_ = std::clamp(threads, 1, width()); }
  int using_threads() const { return using_; }

  // Runs job(0) ... job(count - 1), each once, on the workers and the calling
  // thread; returns when all have finished. One frame at a time.
  void run(int count, const std::function<void(int)>& job) {
    std::lock_guard frame(frame_);
    if (using_ == 1) {
      for (int i = 0; i < count; ++i) job(i);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      count_ = count;
      next_ = 0;
      left_ = count;
      ++generation_;
    }
    wake_.notify_all();
    take_bands(job, count);
    std::unique_lock lock(mutex_);
    // A worker that picked up this frame may still be looking for a band; it must
    // let go of the job before the next frame resets the counter.
    done_.wait(lock, [&] { return left_ == 0 && active_ == 0; });
    job_ = nullptr;
  }

  // Runs job() once on each thread that draws, the caller's included; returns
  // when all have finished. For what each thread keeps for itself.
  void on_each(const std::function<void()>& job) {
    const int threads = using_;
    // A job holds its thread until every job has run, so each thread takes one.
    std::mutex mutex;
    std::condition_variable all_ran;
    int ran = 0;
    run(threads, [&](int) {
      job();
      std::unique_lock lock(mutex);
      if (++ran == threads) all_ran.notify_all();
      all_ran.wait(lock, [&] { return ran == threads; });
    });
  }

  // The pool for frames: one thread per processor the process may use (not
  // every processor of the machine: taskset, cgroups and containers narrow
  // it), the caller's included, four at most. (Keeping each worker on a
  // processor of its own was tried: in a live session, beside the X server on
  // the same two processors, frames took longer than when the system places them.)
  static BandPool& frames() {
    static BandPool pool(std::clamp(static_cast<int>(usable_processors().size()), 1, 4) - 1);
    return pool;
  }

 private:
  void take_bands(const std::function<void(int)>& job, int count) {
    for (int i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) {
      job(i);
      std::lock_guard lock(mutex_);
      if (--left_ == 0) done_.notify_all();
    }
  }

  void work(int index) {
    unsigned long seen = 0;
    for (;;) {
      const std::function<void(int)>* job;
      int count;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        job = job_;
        count = count_;
        if (!job || index + 1 >= using_) continue;
        ++active_;
      }
      take_bands(*job, count);
      std::lock_guard lock(mutex_);
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::atomic<int> using_;  // threads drawing, the caller's included
  std::mutex frame_;        // one frame at a time
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0;
  int left_ = 0;
  int active_ = 0;
  std::atomic<int> next_{0};
  unsigned long generation_ = 0;
  bool stopping_ = false;
};

}  // namespace lumarch
