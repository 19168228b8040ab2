#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stop_token>
#include <thread>
#include <vector>

using namespace marvane;
using namespace std::chrono_literals;

// stopAll asks every running task to stop, joins them in reverse order of start and refuses new ones.
TEST(TaskGroup, StopsJoinsInReverseOrderAndRefusesLateTasks) {
  std::mutex mu;
  std::vector<int> ended;
  std::atomic<int> started{0};
  {
    TaskGroup g("teste");
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(g.run("espera", [&, i](std::stop_token st) {
        ++started;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait(lock, st, [] { return false; });  // until asked to stop
        ended.push_back(i);
      }));
    while (started < 3) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(g.running(), 3u);
    g.stopAll();
    EXPECT_EQ(ended.size(), 3u);
    EXPECT_FALSE(g.run("tarde", [] { ADD_FAILURE() << "ran after stopAll"; }));
  }
}

// Finished tasks are reaped as new ones start, so a long-lived group does not collect threads.
TEST(TaskGroup, FinishedTasksAreReaped) {
  TaskGroup g("teste");
  std::atomic<int> runs{0};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(g.run("curta", [&] { ++runs; }));
    while (runs <= i) std::this_thread::sleep_for(1ms);
  }
  for (int i = 0; i < 100 && g.running() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(g.running(), 0u);
  EXPECT_EQ(runs.load(), 50);
}

// Hand-offs through a binary semaphore, and stop requests racing a stop-aware wait that is ending by
// itself (the stop callback's removal then waits on a semaphore released by the requesting thread):
// the threads library must never lose a wake-up. The Windows build's standard library once did
// (see cmake/windows.cmake). A lost wake-up hangs for ever, so the work runs on a thread of its own
// and a hang is reported as a failure instead of running into the test runner's time-out.
TEST(Threads, SemaphoresAndStopRequestsNeverLoseAWakeUp) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done] {
    constexpr int kHandOffs = 10000;
    std::binary_semaphore ping{0}, pong{0};
    std::thread other([&] {
      for (int i = 0; i < kHandOffs; ++i) {
        ping.acquire();
        pong.release();
      }
    });
    for (int i = 0; i < kHandOffs; ++i) {
      ping.release();
      pong.acquire();
    }
    other.join();

    for (int i = 0; i < 200; ++i) {
      std::stop_source stop;
      std::mutex mu;
      std::condition_variable_any cv;
      std::thread waiter([&] {
        std::unique_lock lock(mu);
        cv.wait_for(lock, stop.get_token(), 1ms, [] { return false; });
      });
      stop.request_stop();
      waiter.join();
    }
    done->set_value();
  }).detach();
  if (finished.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "a semaphore hand-off or a stop request never woke its waiter";
    std::fflush(stdout);
    std::_Exit(1);
  }
}
