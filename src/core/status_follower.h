// Follows what the engine reports: status documents onto the state document, the console list from
// "consoles_found", and the last reported situation and control-off reason for the parts that react
// to them.
//
// Runs on the engine client's reader thread (events) and on callers' threads (refresh). It never
// calls the engine itself. Lock: mu_ is a leaf (nothing else is taken while it is held).
#pragma once

#include <functional>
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

  // Called for every status applied, after the situation swap: the status and the situation before
  // it (both situations empty when the status carried no profile). Set before the first event.
  void onFollow(std::function<void(const EngineStatus&, const std::string& prev)> hook) { follow_ = std::move(hook); }
  // Maps the Xbox sign-in and title reports inside the status update; returns a line to log after
  // it (empty: none). Set before the first event.
  void onXbox(std::function<std::string(State&, const EngineStatus&)> hook) { xbox_ = std::move(hook); }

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
  std::function<void(const EngineStatus&, const std::string&)> follow_;
  std::function<std::string(State&, const EngineStatus&)> xbox_;
};

}  // namespace marvane
