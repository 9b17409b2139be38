#include "shell/idle_worker.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace lumarch {

// Owned jointly by the worker and its detached thread, so the thread can
// outlive the worker while a probe finishes.
struct IdleWorker::Shared {
  IdleProbe probe;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<JobPtr> queue;
  bool stopping = false;
};

namespace {

void run_probe(const IdleProbe& probe, IdleWorker::Job& job) {
  try {
    job.state = probe();
  } catch (const std::exception& e) {
    job.error = e.what();
  } catch (...) {
    job.error = "unknown exception";
  }
  job.done.store(true, std::memory_order_release);
}

}  // namespace

IdleWorker::IdleWorker(IdleProbe probe) : shared_(std::make_shared<Shared>()) {
  shared_->probe = probe ? std::move(probe) : IdleProbe(read_idle);
  std::thread([shared = shared_] {
    pthread_setname_np(pthread_self(), "idle-check");
    std::unique_lock lock(shared->mutex);
    for (;;) {
      shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      if (shared->stopping) return;
      JobPtr job = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      run_probe(shared->probe, *job);
      lock.lock();
    }
  }).detach();
}

IdleWorker::~IdleWorker() {
  shutdown();
}

IdleWorker::JobPtr IdleWorker::submit() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return nullptr;
  auto job = std::make_shared<Job>();
  shared_->queue.push_back(job);
  shared_->wake.notify_one();
  return job;
}

void IdleWorker::shutdown() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->queue.clear();
  shared_->wake.notify_one();
}

bool IdleWorker::running() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->stopping;
}

}  // namespace lumarch
