// A fixed set of worker threads with a bounded queue: the place where request handlers that may
// wait run, so the number of threads never depends on what clients do.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marvane::api {

class WorkerPool {
 public:
  WorkerPool(size_t workers, size_t maxQueued);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; false when the queue is full or the pool is shutting down.
  bool submit(std::function<void()> task);
  // Drops the tasks not yet started, lets running ones finish and joins the workers.
  void shutdown();

 private:
  void work();

  const size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace marvane::api
