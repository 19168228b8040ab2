// The engine client: any number of concurrent requests over one pipe connection, matched by id, and
// one callback for the engine's events.
//
// Threads: `start` runs one reader thread that reads every frame, hands replies to the waiting
// callers and runs the event callback for events, in order. The callbacks are fixed when the reader
// starts and never change afterwards. The close callback runs exactly once, on whichever thread ends
// the connection first (the reader on a broken pipe, or a caller of `shutdown`).
// Locks: the write lock and the pending-table lock are never held together.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "platform/pipe.h"

namespace marvane::ipc {

// An engine event, decoded once by the reader.
struct Event {
  uint64_t seq = 0;
  std::string event;
  nlohmann::json data;  // null when absent
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  using EventHandler = std::function<void(const Event&)>;
  // The error that ended the connection, or nullptr for an orderly close.
  using CloseHandler = std::function<void(const Error*)>;

  // Opens the pipe, trying every 100 ms (each attempt waits up to 2 s) until the deadline.
  // giveUp, when set, is asked between attempts (an engine that already exited will never answer).
  static Result<std::shared_ptr<Client>> dial(const std::string& name, std::chrono::milliseconds timeout,
                                              const std::function<bool()>& giveUp = nullptr);
  // A client over an already open connection.
  static std::shared_ptr<Client> over(std::unique_ptr<platform::PipeConn> conn);
  ~Client();

  // Starts the reader thread with the two callbacks (either may be empty). Called once.
  void start(EventHandler onEvent = nullptr, CloseHandler onClose = nullptr);
  // Sends one request and waits for its reply, the time-out or the end of the connection. params
  // absent: no "params" key. Returns the decoded result (null when the reply has none).
  Result<nlohmann::json> call(const std::string& method, const std::optional<nlohmann::json>& params,
                              std::chrono::milliseconds timeout);
  // Ends the client once: wakes every waiting call, closes the pipe, runs the close callback.
  void shutdown(const Error* err);
  // Waits until the reader thread has ended (after shutdown, or once the engine closed the pipe).
  // From the reader thread itself it returns at once.
  void join();
  bool closed() const { return closed_.load(); }

 private:
  explicit Client(std::unique_ptr<platform::PipeConn> conn) : conn_(std::move(conn)) {}
  void readLoop();

  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<nlohmann::json>> reply;
  };

  std::unique_ptr<platform::PipeConn> conn_;
  EventHandler onEvent_;
  CloseHandler onClose_;
  std::mutex wmu_;  // one frame written at a time
  std::mutex mu_;   // next_ and pending_
  uint64_t next_ = 0;
  std::map<std::string, std::shared_ptr<Slot>> pending_;
  std::atomic<bool> closed_{false};
  std::once_flag once_;
  std::mutex readerMu_;  // reader_ (started once, joined once)
  std::thread reader_;
};

}  // namespace marvane::ipc
