/*
 * Tests the Hub, which holds one State that update edits and hands out as encoded JSON. Each
 * update encodes the document once and pushes that one shared encoding into every subscriber's
 * queue. A queue that is not drained keeps only its four newest documents, in order, and
 * unsubscribing the same queue twice does nothing. touch and seenWithin record and check the time
 * of the last contact, and concurrent writers never reach a reader out of order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "core/hub.h"

using namespace marvane;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(Hub, UpdateWithoutSubscribersChangesTheDocument) {
  Hub hub;
  hub.update([](State& s) { s.searching = true; });
  EXPECT_TRUE(json::parse(hub.json())["searching"].get<bool>());
  EXPECT_EQ(hub.subscribers(), 0u);
}

// Ten updates reach a queue nobody drains. Only fps 7 to 10 stay, oldest first.
TEST(Hub, SlowSubscriberKeepsTheFourNewestInOrder) {
  Hub hub;
  auto q = hub.subscribe();
  for (int i = 1; i <= 10; ++i) hub.update([i](State& s) { s.settings.fps = i; });
  ASSERT_EQ(q->size(), 4u);
  for (int want = 7; want <= 10; ++want) {
    auto doc = q->tryTake();
    ASSERT_TRUE(doc);
    EXPECT_EQ(json::parse(*doc)["settings"]["fps"].get<int>(), want);
  }
  EXPECT_FALSE(q->tryTake());
}

TEST(Hub, SubscribersShareOneEncoding) {
  Hub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  hub.update([](State& s) { s.context = "driving"; });
  auto da = a->tryTake();
  auto db = b->tryTake();
  ASSERT_TRUE(da && db);
  // Equal pointers: both queues hold the one encoding made by the update.
  EXPECT_EQ(da.get(), db.get());
  hub.unsubscribe(a);
  hub.unsubscribe(a);  // not in the set any more: ignored
  EXPECT_EQ(hub.subscribers(), 1u);
  hub.update([](State& s) { s.context.reset(); });
  EXPECT_FALSE(a->tryTake());
  EXPECT_TRUE(b->tryTake());
}

TEST(Hub, SeenWithin) {
  Hub hub;
  EXPECT_FALSE(hub.seenWithin(6s));
  hub.touch();
  EXPECT_TRUE(hub.seenWithin(6s));
  // 30 ms of sleep is past a 20 ms window.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(hub.seenWithin(20ms));
}

TEST(Hub, ConcurrentUpdatesArriveInOrder) {
  Hub hub;
  auto q = hub.subscribe();
  std::vector<int> got;
  std::thread reader([&] {
    // Four writers each make 1000 updates, so 4000 is the last value ++n gives. The reader stops
    // once it sees it.
    while (got.empty() || got.back() != 4000) {
      if (auto d = q->take(1s)) got.push_back(json::parse(*d)["settings"]["bitrate"].get<int>());
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> n{0};
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) hub.update([&](State& s) { s.settings.bitrate = ++n; });
    });
  for (auto& w : writers) w.join();
  reader.join();
  // The reader may miss values the queue dropped, but never sees them out of order.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
}
