// Where the engine executable of a start comes from: the one on this machine, or the vendor's signed
// package downloaded on first need and refreshed when a newer version is published, and the enhanced
// engine build when the settings ask for it. Downloads show a progress line in the state document
// (engine.error) while they run.
//
// Threads: prepare() runs inside the engine host's start (under its start lock), so one start at a
// time downloads; it blocks for the length of a download. Locks: none of its own besides the
// service's (set by tests before the first start); the hub's lock only to write the progress line.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/hub.h"
#include "engine/launch.h"
#include "engine/package.h"

namespace marvane {

// The finish values the enhanced engine reads from its live file.
struct FinishValues {
  int sharpness = 0;
  int shadowLift = 0;
  int superBudget = 0;
  std::string aa;
};

class EngineSource {
 public:
  // dataDir holds the live finish file ("state/acabamento.txt").
  EngineSource(Hub& hub, std::string dataDir);

  // The service packages come from (tests point it at a stand-in); by default this build's.
  void setService(engine::PackageService service);
  // Called after the engine was updated, with the published and the installed Xbox runtime versions
  // when they differ (the runtime is then downloaded in the background).
  void setRuntimeUpdate(std::function<void(const std::string& published, const std::string& installed)> fn);

  // Fills o.enginePath / o.finish / o.finishFile for this start. Fails only when no engine is on
  // this machine and none could be downloaded. enhanced: the settings ask for the enhanced engine
  // and it has not failed to start before.
  Status prepare(engine::Options& o, bool enhanced, const FinishValues& finish);

 private:
  engine::PackageService service();
  void progress(const char* line);
  void enhancedEngine(engine::Options& o, const FinishValues& finish);

  Hub& hub_;
  const std::string dataDir_;
  std::mutex mu_;
  std::optional<engine::PackageService> service_;
  std::function<void(const std::string&, const std::string&)> runtimeUpdate_;
};

}  // namespace marvane
