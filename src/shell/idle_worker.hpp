// The one background thread that runs idle probes, so that a slow `gdbus`
// never stalls a frame. The GUI thread asks a job whether it has finished and
// never waits on it; shutting down does not wait for a probe under way.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/platforms.hpp"

namespace lumarch {

using IdleProbe = std::function<IdleState()>;

class IdleWorker {
 public:
  // One probe's pending result; `state` and `error` are valid once `finished()`.
  struct Job {
    IdleState state;
    std::optional<std::string> error;  // the probe threw
    bool finished() const { return done.load(std::memory_order_acquire); }
    std::atomic<bool> done{false};
  };
  using JobPtr = std::shared_ptr<Job>;

  // Starts the thread, named "idle-check".
  explicit IdleWorker(IdleProbe probe);
  ~IdleWorker();
  IdleWorker(const IdleWorker&) = delete;
  IdleWorker& operator=(const IdleWorker&) = delete;

  // Queues one probe; null once shut down.
  JobPtr submit();
  // Drops queued probes and lets the thread end after the probe it runs, if any.
  void shutdown();
  bool running() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumarch
