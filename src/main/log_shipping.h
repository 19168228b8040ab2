// Live logs for support: the process log, the engine's and the Xbox player's logs, the controller
// feedback lines and the previous run's crash report, sent to the vendor's service by the shipper.
// This part owns the shipper, its sender thread and its file followers for the life of the process.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/log.h"
#include "base/tasks.h"
#include "remotelog/shipper.h"

namespace marvane {

class LogShipping {
 public:
  // The shipper with this build's version, the device identifier and the access token.
  LogShipping();
  ~LogShipping();
  LogShipping(const LogShipping&) = delete;
  LogShipping& operator=(const LogShipping&) = delete;

  // The process log's second output.
  Log::Sink sink();
  // Queues the previous run's crash report (the file is renamed once queued).
  void sendCrash(const std::string& path);
  // Sets the endpoint, says where lines go, starts the sender and makes the log's flush hook send
  // what is queued (at most 3 s).
  void start(const std::string& serviceBase);
  // Follows the engine log (without its per-second input counters) and the Xbox player's log
  // beside it.
  void tailEngineLogs(const std::string& engineLog);
  // One line of the controller feedback file.
  void shipFeedback(std::string_view line);
  // Says the application is closing, stops the sender and the followers, and sends what is left,
  // waiting at most 3 s. Later calls do nothing.
  void stop();

 private:
  remotelog::Shipper shipper_;
  std::stop_source senderStop_;
  std::jthread sender_;
  TaskGroup tails_{"logs ao vivo"};
  bool stopped_ = false;
};

}  // namespace marvane
