/*
 * Tests the rule that decides when the application quits on its own, and the two probes that feed
 * it. step is fed, at each tick, whether the interface is present and whether the session is idle,
 * with the time. It answers true only once the interface has been seen and has then stayed away
 * for longer than the grace, while the session stays idle.
 */
#include <gtest/gtest.h>

#include "main/watch.h"

using namespace marvane;
using namespace std::chrono_literals;

TEST(PresenceWatch, QuitsOnlyAfterSeenThenAbsentForMoreThanGraceWhileIdle) {
  // Clock::time_point{} is the epoch, so every later step is an exact offset from it.
  PresenceWatch w{20s, true, false, std::nullopt};
  auto t = Clock::time_point{};
  // Never seen: absence does nothing however long.
  EXPECT_FALSE(w.step(false, true, t));
  EXPECT_FALSE(w.step(false, true, t + 60s));
  EXPECT_FALSE(w.step(true, true, t + 62s));  // seen
  // The first absence after being seen, at 64 s, is when the grace starts counting.
  EXPECT_FALSE(w.step(false, true, t + 64s)); // timer starts
  EXPECT_FALSE(w.step(false, true, t + 84s)); // exactly 20 s: not yet
  // This is 22 s after the timer started, so it is past the 20-s grace.
  EXPECT_TRUE(w.step(false, true, t + 86s));
}

TEST(PresenceWatch, ActiveSessionOrReturnResetsTheTimer) {
  PresenceWatch w{20s, true, false, std::nullopt};
  auto t = Clock::time_point{};
  w.step(true, true, t);
  w.step(false, true, t + 2s);                 // timer starts
  // A busy session clears the running timer rather than pausing it, so the absence at 32 s counts
  // from zero again.
  EXPECT_FALSE(w.step(false, false, t + 30s)); // session connected: cleared
  EXPECT_FALSE(w.step(false, true, t + 32s));  // starts again
  EXPECT_FALSE(w.step(true, true, t + 40s));   // back
  EXPECT_FALSE(w.step(false, true, t + 42s));
  EXPECT_FALSE(w.step(false, true, t + 60s));
  EXPECT_TRUE(w.step(false, true, t + 64s));
}

TEST(PresenceWatch, CloseNoticeIgnoresTheSession) {
  // With false as the second argument, a step whose session is not idle still quits.
  PresenceWatch w{4s, false, false, std::nullopt};
  auto t = Clock::time_point{};
  w.step(true, false, t);
  EXPECT_FALSE(w.step(false, false, t + 2s));
  EXPECT_FALSE(w.step(false, false, t + 4s));
  // The timer started at 2 s, so 6001 ms is 4.001 s later, just past the 4-s grace.
  EXPECT_TRUE(w.step(false, false, t + 6001ms));
}

TEST(Presence, SubscriberOrRecentTouch) {
  Hub hub;
  // Presence comes either from a touch or from a live subscription; a state of "connected" makes
  // the session busy, while "error" counts as idle.
  EXPECT_FALSE(interfacePresent(hub));
  hub.touch();
  EXPECT_TRUE(interfacePresent(hub));
  Hub other;
  auto q = other.subscribe();
  EXPECT_TRUE(interfacePresent(other));
  EXPECT_TRUE(sessionIdle(other));
  other.update([](State& s) { s.session.state = "connected"; });
  EXPECT_FALSE(sessionIdle(other));
  other.update([](State& s) { s.session.state = "error"; });
  EXPECT_TRUE(sessionIdle(other));
}
