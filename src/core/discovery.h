// The session controller's discovery part: asks the engine for consoles and, for PlayStation, runs
// the application's own LAN search beside it, turning the engine's silence into a precise diagnosis
// or a second request by the address the own search heard.
//
// Called on API request tasks. The own search runs on this part's tasks; when the engine answers
// first, the search finishes on its own and its result is dropped. No lock of its own: the console
// list lives in the hub.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "base/tasks.h"
#include "core/engine_host.h"
#include "core/hub.h"
#include "core/lan_scan.h"

namespace marvane {

class Discovery {
 public:
  // ownSearch false (the simulated engine): only the engine searches.
  Discovery(Hub& hub, EngineHost& engine, ScanParts parts, bool ownSearch)
      : hub_(hub), engine_(engine), parts_(std::move(parts)), ownSearch_(ownSearch) {}

  Status discover(const std::string& manualIp);
  // Replaces the console list from an engine result or event payload; an undecodable one changes nothing.
  void setConsoles(const nlohmann::json& payload);

  // The Xbox side: readiness required before a search, and the retries of a search while the
  // sign-in warms up (given the first result and a way to ask again). Set before use.
  using XboxRetry = std::function<Result<nlohmann::json>(Result<nlohmann::json>,
                                                         const std::function<Result<nlohmann::json>()>&)>;
  void setXbox(std::function<Status()> ready, XboxRetry retry) {
    xboxReady_ = std::move(ready);
    xboxRetry_ = std::move(retry);
  }

 private:
  Result<nlohmann::json> discoverByScan(const std::vector<FoundPs>& found);

  Hub& hub_;
  EngineHost& engine_;
  const ScanParts parts_;
  const bool ownSearch_;
  std::function<Status()> xboxReady_;
  XboxRetry xboxRetry_;
  TaskGroup tasks_{"busca"};  // last: joined first
};

// The adapters and sockets of this machine, for the own search.
ScanParts systemScanParts();

}  // namespace marvane
