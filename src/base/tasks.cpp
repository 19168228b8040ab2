#include "base/tasks.h"

#include <atomic>
#include <condition_variable>


namespace marvane {

bool sleepFor(std::stop_token st, std::chrono::milliseconds span) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, st, span, [] { return false; }) && !st.stop_requested();
}

void TaskGroup::reapLocked(std::list<Task>& finished) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      auto next = std::next(it);
      finished.splice(finished.end(), tasks_, it);
      it = next;
    } else {
      ++it;
    }
  }
}

bool TaskGroup::run(std::string what, std::function<void(std::stop_token)> fn) {
  std::list<Task> finished;  // joined outside the lock
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    reapLocked(finished);
    auto done = std::make_shared<std::atomic<bool>>(false);
    Task& t = tasks_.emplace_back();
    t.what = std::move(what);
    t.done = done;
    t.thread = std::jthread([f = std::move(fn), done](std::stop_token st) {
      f(st);
      done->store(true);
    });
  }
  return true;
}

void TaskGroup::stopAll() {
  std::list<Task> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    all.swap(tasks_);
  }
  for (auto& t : all) t.thread.request_stop();
  // Reverse order of start; a task stopping its own group is left to finish on its own.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->thread.get_id() == std::this_thread::get_id()) {
      it->thread.detach();
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
  }
}

size_t TaskGroup::running() {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (auto& t : tasks_) n += t.done->load() ? 0 : 1;
  return n;
}

}  // namespace marvane
