/*
 * Runs queued tasks on a fixed set of threads that share one mutex-guarded deque; submit refuses
 * work past maxQueued or after shutdown, and shutdown discards unstarted tasks before joining.
 */
#include "server/worker_pool.h"

namespace marvane::api {

WorkerPool::WorkerPool(size_t workers, size_t maxQueued) : maxQueued_(maxQueued) {
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    // A refused task stays with the caller; with maxQueued 512, the 513th waiting task gets false.
    if (stop_ || tasks_.size() >= maxQueued_) return false;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    if (stop_ && threads_.empty()) return;
    stop_ = true;
    dropped.swap(tasks_);
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      // Stop wins over queued tasks: a woken worker exits even when the deque still holds work.
      if (stop_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace marvane::api
