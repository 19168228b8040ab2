// Owned background tasks: every thread started here has an owner that joins it.
//
// A TaskGroup runs each task on its own thread and keeps it until it has finished; finished threads
// are joined when the next task starts and at stopAll. stopAll asks running tasks to stop (through
// their stop token), refuses new ones and joins every thread in reverse order of start. A task may
// start further tasks on its own group; a task that calls stopAll on its own group does not wait for
// itself (it is joined by the destructor or a later stopAll from another thread).
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace marvane {

// Sleeps for the span or until stop is requested; false when stop was requested.
bool sleepFor(std::stop_token st, std::chrono::milliseconds span);

class TaskGroup {
 public:
  explicit TaskGroup(std::string name) : name_(std::move(name)) {}
  ~TaskGroup() { stopAll(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts fn on a new thread; false (and nothing runs) once the group is stopping.
  bool run(std::string what, std::function<void(std::stop_token)> fn);
  bool run(std::string what, std::function<void()> fn) {
    return run(std::move(what), [f = std::move(fn)](std::stop_token) { f(); });
  }
  // Requests stop, refuses new tasks, and joins every task but the calling one.
  void stopAll();
  // Tasks started and not yet finished.
  size_t running();

 private:
  struct Task {
    std::string what;
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapLocked(std::list<Task>& finished);

  std::string name_;
  std::mutex mu_;  // tasks_ and stopping_
  std::list<Task> tasks_;
  bool stopping_ = false;
};

}  // namespace marvane
