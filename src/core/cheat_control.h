// The session controller's cheat operations, called by the cheat menu: the stored slow preference,
// whether cheats can be sent now, releasing capture while the menu is open and re-arming it after,
// and sending one cheat to the engine as timed pad states.
//
// Threads: every operation may be called from the menu's thread or its workers; play blocks for the
// length of the code and is cancelled through its stop token. None of them calls back into the menu.
// Locks: none of its own (the pad-support cache of cheats.h has its own); the hub's lock is taken only
// to read the document, never across an engine call or a sleep.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/error.h"
#include "core/cheats.h"
#include "core/hub.h"

namespace marvane {

struct CheatDeps {
  // One engine request (starting the engine when needed), engine failures as API errors.
  std::function<Result<nlohmann::json>(const std::string& method, const std::optional<nlohmann::json>& params,
                                       std::chrono::milliseconds timeout)>
      call;
  // The running engine's process id, 0 when none.
  std::function<int()> enginePid;
  // Whether the running engine's pipe client is up; absent: an engine process counts as connected.
  std::function<bool()> engineConnected;
  // The running engine's executable, empty when unknown.
  std::function<std::string()> enginePath;
  // Asks the engine for its status and applies it to the document; may be absent.
  std::function<void()> refresh;
  // Lets the process take the foreground and focuses its window; absent: the platform's calls.
  std::function<void(int pid)> focus;
  // The players' clock; null: the steady clock.
  cheats::Clock* clock = nullptr;
};

class CheatControl {
 public:
  // dataDir holds "trapacas.json".
  CheatControl(Hub& hub, std::string dataDir, CheatDeps deps);

  // The stored slow flag and custom timing (read from the file on every call).
  cheats::Prefs prefs();
  // Stores the slow flag, keeping the custom timing; a write failure is logged.
  void setSlow(bool slow);
  // (allowed, reason): the reason is the Portuguese text shown on the menu when refused.
  std::pair<bool, std::string> check();
  // The menu opened: marks it open and releases capture when it was on. Returns whether it was on.
  bool open();
  // Sends one cheat; API errors for an unknown cheat (400), a refused check (409) and a stopped
  // engine (502), the cancellation error of cheats.h when stopped, else the engine's error.
  Status play(std::stop_token st, const std::string& cheatId, std::function<void(int step, int steps)> progress);
  // The menu closed (after its sequence ended): re-arms capture when it was on, with two retries, and
  // clears the menu-open mark.
  void close(bool wasOn);

  const std::string& prefsPath() const { return prefsPath_; }
  // The pause between two arming attempts (tests shorten it).
  std::chrono::milliseconds retryWait{300};

 private:
  bool engineUp();

  Hub& hub_;
  const std::string prefsPath_;
  CheatDeps deps_;
};

}  // namespace marvane
