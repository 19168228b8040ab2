// Follows what the engine reports: status documents onto the state document, the console list from
// "consoles_found", and the last reported situation and control-off reason for the parts that react
// to them.
//
// Runs on the engine client's reader thread (events) and on callers' threads (refresh). It never
// calls the engine itself. Lock: mu_ is a leaf (nothing else is taken while it is held).
#pragma once

#include <mutex>
#include <string>

#include "core/engine_messages.h"
#include "core/hub.h"
#include "ipc/client.h"

namespace marvane {

class StatusFollower {
 public:
  explicit StatusFollower(Hub& hub) : hub_(hub) {}

  // The engine client's event callback.
  void onEvent(const ipc::Event& ev);
  // One status document; an undecodable one is ignored.
  void applyStatus(const nlohmann::json& doc);
  void applyStatus(const EngineStatus& st);

  // The engine's raw reason for control being off, empty while on.
  std::string rawOffReason();
  // The situation the engine reported last (empty before the first).
  std::string lastSituation();
  // The session is connected and control is on.
  bool isLive();

 private:
  Hub& hub_;
  std::mutex mu_;  // guards lastSituation_ and rawOffReason_
  std::string lastSituation_;
  std::string rawOffReason_;
};

}  // namespace marvane
