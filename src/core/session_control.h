// Playing a console: the profile is sent, the input devices chosen, the engine connects (falling back
// once to the automatic bit rate after a failed high fixed rate), the game window goes to the chosen
// monitor, the start notice is shown and only then capture is armed. Also the small live controls:
// control on and off, the situation by hand, the console's passcode, stop, and the engine's own
// on-screen preferences.
//
// Threads: the actions run on API requests; arming (with window placement and the notice) runs on an
// owned task per play attempt, and the notice's watcher on another, stopped when the notice returns.
// Locks: none of its own beyond the hub's; engine requests go through the engine host.
#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/tasks.h"
#include "core/engine_host.h"
#include "core/hub.h"
#include "core/profile_applier.h"
#include "core/status_follower.h"

namespace marvane {

// What the application's control overlay shows.
struct HudInfo {
  std::string situation;
  std::string profile;  // the profile document in use
  bool show = false;
  int pid = 0;  // the engine's process, 0 when none
};

struct SessionHooks {
  // Shows the start notice over the game and returns true when the user confirmed it. Given the
  // profile document, the engine's process id (0 in TV play), the Xbox flag and a cancel token.
  // Absent: the notice counts as confirmed.
  std::function<bool(const std::string& profile, int pid, bool xbox, std::stop_token cancel)> startNotice;
  // Called once a connection succeeded (the feedback follower starts there).
  std::function<void()> onConnected;
  // On the Xbox platform, whether playing is possible (sign-in, runtime); absent: always.
  std::function<Status()> xboxReady;
  std::function<void()> saveSettings;
  // Changes settings as the interface does (used by the overlay's End key).
  std::function<Status(const RawFields&)> setSettings;
};

class SessionControl {
 public:
  SessionControl(Hub& hub, EngineHost& engine, StatusFollower& status, ProfileApplier& applier,
                 ProfileKeeper& profiles, SessionHooks hooks);
  ~SessionControl();

  Status play(const std::string& consoleId);
  Status stop();
  Status control(bool on);
  Status context(const std::string& name);
  Status passcode(const std::string& pin);
  Status hud(bool on);
  void togglePad();
  HudInfo hudInfo();
  // Chooses the mouse and keyboard the engine reads, with the effective DPI.
  void ensureDevices();
  // Asks the engine for its status and applies it (no engine is started for it).
  void refresh();

  // True while the start notice is on screen (automatic re-arming waits for it).
  bool noticeOnScreen() const { return noticeOnScreen_.load(); }
  // How often arming polls the session, and for how long (tests shorten them).
  std::chrono::milliseconds armPoll{200}, armFor{150000};

  // The engine's overlay preferences, for a fresh engine too.
  static Status sendHud(ipc::Client& cli, bool uiPrefs, bool on);
  static void hideControlBox(ipc::Client& cli, bool controlBox);

 private:
  Status playOnce(const std::string& consoleId, bool retried);
  void armWhenReady(std::stop_token st, bool fullscreen, bool tv);
  void placeOnMonitor(std::stop_token st, std::chrono::milliseconds timeout);
  bool showStartNotice();
  std::string sessionState();

  Hub& hub_;
  EngineHost& engine_;
  StatusFollower& status_;
  ProfileApplier& applier_;
  ProfileKeeper& profiles_;
  SessionHooks hooks_;
  std::atomic<bool> noticeOnScreen_{false};
  TaskGroup tasks_{"sessão"};  // last: joined first
};

}  // namespace marvane
