// The session controller's pairing part: pairs a PlayStation with the engine (PSN account ID and
// the 8-digit code the console shows), recovers an engine left in an earlier state, removes the
// console's older pairings afterwards, and forgets a console.
//
// Called on API request tasks; every engine request goes through the engine host. No lock of its
// own: the pairing fields and the console list live in the hub.
#pragma once

#include <string>
#include <vector>

#include "core/engine_host.h"
#include "core/hub.h"

namespace marvane {

class Pairing {
 public:
  Pairing(Hub& hub, EngineHost& engine) : hub_(hub), engine_(engine) {}

  Status pair(const std::string& consoleId, const std::string& accountId, const std::string& pin);
  Status forget(const std::string& consoleId);

 private:
  // The engine made ready and the console seen again: its current pairing ids.
  Result<std::vector<std::string>> preparePairing(const std::string& consoleId);
  // The engine's session text, empty when it does not answer.
  std::string engineSession();
  void setPaired(const std::string& consoleId, bool paired);

  Hub& hub_;
  EngineHost& engine_;
};

}  // namespace marvane
