// The engine host: at most one engine process and one pipe client at a time, started on demand,
// every engine request, the engine's exit, restarts and shutdown.
//
// Threads: starts run on the caller's thread (an API request or the start-up task). The engine
// client's reader runs the event sink. The exit watcher (waits for the process) and the exit
// handling (after the pipe closed) run as owned tasks of this host, joined when it is destroyed.
//
// Locks, in the order they may nest: startMu_ → mu_ → the hub's lock. startMu_ is held for a whole
// start, hello included, so concurrent requests wait for one start; mu_ is held only to read or
// replace the fields below and never across an engine call, a sleep or a callback.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "base/tasks.h"
#include "core/engine_source.h"
#include "core/hub.h"
#include "engine/launch.h"
#include "ipc/client.h"

namespace marvane {

class EngineHost {
 public:
  // Runs on the client's reader thread for every engine event; must never wait for an engine reply.
  using EventSink = std::function<void(const ipc::Event&)>;
  // Runs on the starting thread once a new engine has said hello, before the start returns: the
  // place for the first requests to a fresh engine (sent straight through the given client).
  using StartedHook = std::function<void(ipc::Client&, const std::set<std::string>& features)>;

  EngineHost(Hub& hub, engine::Options base, std::chrono::milliseconds hotkeyRetryWait);
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  // Set before the first start.
  void setHandlers(EventSink onEvent, StartedHook onStarted);

  // Brings the engine up when it is not running; 502 "ENGINE_UNAVAILABLE" on failure.
  Status ensureEngine();
  // One engine request, starting the engine when needed; engine failures as API errors.
  Result<nlohmann::json> call(const std::string& method, const std::optional<nlohmann::json>& params,
                              std::chrono::milliseconds timeout);
  // The running engine's client, or none. Requests through it do not start an engine.
  std::shared_ptr<ipc::Client> client();
  bool hasFeature(const std::string& name);
  // The running engine's process id, 0 when none.
  int enginePid();
  // The running engine's executable, empty when none.
  std::string enginePath();

  // Asks the engine to end, waits for the exit handling, and starts a new one.
  void restartEngine();
  // Asks the engine to end and waits for the exit handling (up to 3 s); the next request starts one.
  void stopEngine();
  // Application exit: the engine is asked to end and its process is killed. Runs once; no engine
  // starts afterwards.
  void shutdown();

  // Marks kept across starts: the automatic bit rate after a failed fixed one, and the enhanced
  // engine's failure.
  void setBitrateFallback(bool on);
  bool bitrateFallback();
  void clearEnhancedFailed();
  bool enhancedFailed();
  // Where the executable of each start comes from (downloads, updates, the enhanced build).
  EngineSource& source() { return source_; }
  // Gives the Xbox runtime folder for a start on the Xbox platform (empty: none). Set before the
  // first start; called without any lock of this host held but inside a start.
  void setXboxRootFinder(std::function<std::string()> fn);
  // The Xbox runtime folder the running engine was started with.
  std::string xboxRoot();

 private:
  struct Started {
    std::shared_ptr<engine::Process> proc;
    std::shared_ptr<ipc::Client> cli;
    std::string version;
    std::set<std::string> features;
    std::string xboxRoot;
  };
  Result<Started> start(engine::Options o);
  engine::Options optionsFromSettings();
  Status failWith(const Error& err);
  void onClosed(const std::weak_ptr<ipc::Client>& cli, const Error* err);
  void handleExit(const std::shared_ptr<ipc::Client>& ended);
  void endNow();
  // The client and process in use, read under the field lock.
  std::pair<std::shared_ptr<ipc::Client>, std::shared_ptr<engine::Process>> current();

  Hub& hub_;
  const engine::Options base_;
  const std::chrono::milliseconds hotkeyRetryWait_;
  EventSink onEvent_;
  StartedHook onStarted_;
  std::function<std::string()> xboxRootFinder_;  // guarded by mu_
  std::atomic<bool> shutDown_{false};

  std::mutex startMu_;  // one start at a time
  std::mutex mu_;       // guards the fields below
  std::shared_ptr<engine::Process> proc_;
  std::shared_ptr<ipc::Client> cli_;
  std::set<std::string> features_;
  std::string xboxRoot_;
  bool brFallback_ = false;
  bool enhancedFailed_ = false;

  // Declared last: destroyed (joined) first, while everything the tasks use still exists.
  EngineSource source_;
  TaskGroup tasks_{"motor"};
};

}  // namespace marvane
