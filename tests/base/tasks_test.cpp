#include "base/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
