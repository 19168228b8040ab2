// Live log shipping to the vendor's service: lines from the process log, the engine's and the Xbox
// player's log files, controller feedback and a previous run's crash report are queued in memory and
// sent in gzip-compressed JSON batches by one sender.
//
// Guarantees:
// - add, write and sendCrash never wait for the network: they take the queue lock only for the
//   in-memory change. The queue holds at most kMaxQueued lines; older ones are discarded and their
//   number reaches the service in the next accepted batch.
// - A batch is acknowledged by position: only lines at or below its last line are removed, so lines
//   queued while it was in the air stay, and nothing accepted is sent twice.
// - The shipper never logs (the process log writes into it); flush errors are returned. Neither the
//   access token nor anything derived from it appears in an error text.
//
// Threads and locks: any thread may call add, write, sendCrash, urgent, queued and dropped. One
// thread runs run(); flush and flushFor may run beside it. Two locks: sendMu_ (one flush at a time,
// held across the network call) is taken before queueMu_ (the queue, partial, dropped, seq, ids,
// url; never held across a network call, a sleep or a callback), never the other way round. The
// wake signal has its own lock, taken alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace marvane::remotelog {

inline constexpr size_t kMaxLineBytes = 4000;
inline constexpr size_t kMaxQueued = 20000;
inline constexpr size_t kMaxBatchLines = 2000;
inline constexpr size_t kMaxBatchBytes = 1048576;  // sum of each line's text length + kLineOverhead
inline constexpr size_t kLineOverhead = 40;
inline constexpr int kMaxBatchesPerFlush = 5;
inline constexpr size_t kMaxPartial = 16000;  // an unfinished line longer than this is handed over as it is

struct ShipperOptions {
  std::chrono::milliseconds requestTimeout{10000};
  std::chrono::milliseconds firstWait{3000};
  std::chrono::milliseconds longestWait{60000};
  // How the sender waits `delay` between flushes. Empty: on its wake signal, with the real clock,
  // ending early on urgent() or stop. A test may put its own here to see the delays and simulate
  // time; returning means "the delay is over".
  std::function<void(std::chrono::milliseconds delay, std::stop_token stop)> wait;
};

class Shipper {
 public:
  // device and token are called when a batch is built; token may return "" (then no Authorization
  // header). The session identifier is made here.
  Shipper(std::string appVersion, std::function<std::string()> device, std::function<std::string()> token,
          ShipperOptions options = {});
  ~Shipper();
  Shipper(const Shipper&) = delete;
  Shipper& operator=(const Shipper&) = delete;

  // The log endpoint; lines queued before it is set wait in the queue.
  void setUrl(std::string url);
  // Queues one line: trailing carriage returns and line feeds removed, empty ignored, cut to
  // kMaxLineBytes followed by "…".
  void add(std::string_view source, std::string_view text);
  // The process log's second output: complete lines are queued with the source "app", the rest
  // waits for its line feed (or is handed over alone once longer than kMaxPartial).
  void write(std::string_view bytes);
  // Queues a previous run's crash report under the source "crash" (header with the file's size, then
  // its lines), renames the file to its name plus ".enviado" and wakes the sender. A missing,
  // unreadable or white-space-only file does nothing. Read piece by piece, whatever its size.
  void sendCrash(const std::string& path);
  // Follows a file until stop; filter (may be empty) returns true for a line that must not be queued.
  void tailFile(const std::string& path, std::string source, std::function<bool(std::string_view)> filter,
                std::stop_token stop);
  // The sender loop: flushes on a wake-up or the timer (3 s, doubled after each failure up to 60 s,
  // back to 3 s after a success); on stop flushes once more (capped like flushFor) and returns.
  // An exchange in flight when stop comes gets up to 3 s more before it is cut (by a helper thread
  // that run owns and joins).
  void run(std::stop_token stop);
  // Sends what is queued now: at most kMaxBatchesPerFlush batches, stopping at the first failure.
  Status flush();
  // A flush that gives up after limit, waiting for a running flush included: the caller never waits
  // much longer than limit.
  void flushFor(std::chrono::milliseconds limit);
  // Wakes the sender at once (one pending wake-up is kept).
  void urgent();
  const std::string& session() const { return session_; }

  size_t queued() const;    // lines waiting
  uint64_t dropped() const; // lines discarded and not yet reported in an accepted batch

 private:
  struct Line {
    int64_t t;
    std::string src;
    std::string msg;
    uint64_t id;
  };
  using Clock = std::chrono::steady_clock;

  Status flushLocked(std::stop_token stop, std::optional<Clock::time_point> deadline);
  void waitForWake(std::chrono::milliseconds delay, std::stop_token stop);

  const std::string appVersion_;
  const std::function<std::string()> device_;
  const std::function<std::string()> token_;
  const ShipperOptions options_;
  std::string session_;

  std::timed_mutex sendMu_;  // one flush at a time

  mutable std::mutex queueMu_;  // guards everything below up to wakeMu_
  std::string url_;
  std::deque<Line> queue_;
  uint64_t dropped_ = 0;
  int64_t seq_ = 0;
  uint64_t lastId_ = 0;
  std::string partial_;

  std::mutex wakeMu_;  // guards wakePending_
  std::condition_variable_any wakeCv_;
  bool wakePending_ = false;
};

}  // namespace marvane::remotelog
