// The state hub: holds the one state document and publishes every change to its subscribers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/state.h"

namespace marvane {

using Encoded = std::shared_ptr<const std::string>;

// A subscriber's queue of encoded documents: holds at most 4, dropping the oldest.
class SubQueue {
 public:
  static constexpr size_t kCapacity = 4;

  // Never blocks: when full, the oldest document is dropped first.
  void offer(const Encoded& doc);
  // Waits up to `wait` for a document; nothing when none arrived or the queue was woken.
  Encoded take(std::chrono::milliseconds wait);
  // Takes a document without waiting.
  Encoded tryTake();
  // Wakes a waiting take (used when a stream must end).
  void wake();
  size_t size() const;
  // Called after every offer, on the offering thread and with the hub's lock held: it must only
  // schedule work (an event-driven reader drains the queue with tryTake on its own thread).
  void onOffer(std::function<void()> notify);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Encoded> docs_;
  bool woken_ = false;
  std::function<void()> notify_;
};

class Hub {
 public:
  Hub();

  // Runs change on the document, encodes it once and offers the bytes to every subscriber.
  // change must be short, must not block and must not call back into the hub.
  void update(const std::function<void(State&)>& change);
  void read(const std::function<void(const State&)>& look) const;
  std::string json() const;
  // The current document's bytes, shared: encoded once per update, never copied here.
  Encoded encoded() const;

  std::shared_ptr<SubQueue> subscribe();
  void unsubscribe(const std::shared_ptr<SubQueue>& q);
  size_t subscribers() const;

  void touch();
  bool seenWithin(std::chrono::milliseconds span) const;

 private:
  mutable std::mutex mu_;
  State st_;
  Encoded doc_;  // st_ encoded, kept current by every update
  std::set<std::shared_ptr<SubQueue>> subs_;
  std::atomic<int64_t> seen_{0};
};

}  // namespace marvane
