// What an accepted settings change does at once: the live image-finish file, the game window's
// monitor, the mouse DPI and sensitivities sent to the running engine, full screen, and for the
// options the engine reads only at start, an engine restart while idle or a reconnection to the same
// console while playing.
//
// Threads: react() runs on the API request; the window move, the profile re-apply, the delayed
// engine start and the reconnection run on owned tasks. Two atomic flags (running, again) make
// changes that arrive during a reconnection cause exactly one more.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "base/tasks.h"
#include "core/engine_host.h"
#include "core/hub.h"
#include "core/profile_applier.h"
#include "core/session_control.h"

namespace marvane {

class SettingsReactions {
 public:
  SettingsReactions(Hub& hub, EngineHost& engine, ProfileApplier& applier, SessionControl& session,
                    std::string dataDir);
  ~SettingsReactions();

  // After the record changed from old to next (already in the document and saved).
  void react(const Settings& old, const Settings& next);

  // Waits before the engine starts again (idle) and before a reconnection (tests shorten them).
  std::chrono::milliseconds restartDelay{500}, reconnectDelay{700};

 private:
  void autoReconnect(std::stop_token st, const std::string& console);

  Hub& hub_;
  EngineHost& engine_;
  ProfileApplier& applier_;
  SessionControl& session_;
  const std::string dataDir_;
  std::atomic<bool> reconnecting_{false};
  std::atomic<bool> again_{false};
  TaskGroup tasks_{"ajustes"};  // last: joined first
};

// Whether a change of these options needs the engine restarted (they are start options).
bool needsEngineRestart(const Settings& old, const Settings& next);

}  // namespace marvane
