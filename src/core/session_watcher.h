// The session watcher, one per game session: polls the engine's status every 330 ms, keeps the
// keyboard focus on the game window, mutes the system beep while a session runs, and in TV play
// re-arms capture when it drops because the window lost the focus. Ends 20 polls after the session
// went idle. Also the automatic situation change (`set_context`, then the status applied).
//
// Threads: watch() runs on a task of its own (at most one at a time); autoContext() on background
// tasks. No lock of its own beyond the running flag.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include "core/engine_host.h"
#include "core/hub.h"
#include "core/status_follower.h"

namespace marvane {

struct WatcherHooks {
  std::function<bool()> cheatMenuOpen;  // the cheat menu holds the controller
  std::function<bool()> noticeOnScreen;  // the start notice is shown
  std::function<void()> muteBeep, restoreBeep;
};

class SessionWatcher {
 public:
  SessionWatcher(Hub& hub, EngineHost& engine, StatusFollower& status, WatcherHooks hooks);

  // The watcher loop; returns at once when another one runs.
  void watch(std::stop_token st);
  // Asks the engine for that situation and applies the status it then reports.
  void autoContext(const std::string& ctx);

  bool running() const { return watching_.load(); }

  std::chrono::milliseconds every{330};

 private:
  void refresh();

  Hub& hub_;
  EngineHost& engine_;
  StatusFollower& status_;
  WatcherHooks hooks_;
  std::atomic<bool> watching_{false};
};

}  // namespace marvane
