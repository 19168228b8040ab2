// The session controller: turns the interface's actions into engine requests and the engine's events
// into the state document. It is a facade over parts with one job each:
//
//   EngineHost      the engine process and its client: start on demand, requests, exit, restart
//   StatusFollower  the engine's status and console events onto the state document
//   ProfileKeeper   the profile store and the profile in use
//   Discovery       the engine's console search and the application's own LAN search
//   Pairing         PlayStation pairing and forgetting a console
//   ProfileApplier  the profile document offered to the engine, with its ladder of candidates
//   SessionControl  play, arming, stop and the live controls (control, situation, passcode, HUD)
//   SettingsReactions  what a settings change does to the running engine and session
//   FeedbackSwitch  automatic situation switching from the controller feedback (GTA VI)
//   SessionWatcher  the per-session watcher (focus, beep, TV-play re-arm) and automatic changes
//   CheatControl    GTA VI cheat codes sent as timed pad states while the cheat menu is open
//   XboxControl     the console family, the Xbox runtime, the Microsoft sign-in and its reports
//   VeyraControl    installing and opening Veyra on labs devices
//
// Threads: API requests call in on the server's tasks; engine events arrive on the client's reader
// thread and go to StatusFollower only; background work (the start-up engine start, quitting) runs
// on this controller's own tasks, joined when it is destroyed.
// Locks: each part's locks are its own and never nest with another part's, except that any part may
// update the hub (whose lock is always innermost). See each part's header for its internal order.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/tasks.h"
#include "core/backend.h"
#include "core/discovery.h"
#include "core/cheat_control.h"
#include "core/engine_host.h"
#include "core/feedback.h"
#include "core/hub.h"
#include "core/pairing.h"
#include "core/profile_applier.h"
#include "core/profile_keeper.h"
#include "core/session_control.h"
#include "core/session_watcher.h"
#include "core/settings_reactions.h"
#include "core/status_follower.h"
#include "core/veyra.h"
#include "core/xbox.h"
#include "engine/launch.h"

namespace marvane {

struct RealConfig {
  engine::Options opts;  // engine folder, data folder, mock, log file, feedback and input logs
  std::string profile;                      // the default profile text
  std::vector<std::string> profileFallbacks;
  std::vector<std::string> gameProfiles;
  std::function<void()> onQuit;
  // The start notice over the game (see SessionHooks); absent: confirmed at once.
  std::function<bool(const std::string& profile, int pid, bool xbox, std::stop_token cancel)> startNotice;
  // Called once a connection succeeded.
  std::function<void()> onConnected;
  // Also receives every line of the feedback file except its header (log shipping); may be empty.
  std::function<void(std::string_view line)> shipFeedback;
  // Time between start attempts when the engine reports a busy hotkey.
  std::chrono::milliseconds hotkeyRetryWait{1500};
  // Where the engine and the Xbox runtime packages come from; absent: this build's service.
  std::optional<engine::PackageService> packageService;
  // Where Veyra comes from and is installed; by default its author's release and the engine data root.
  VeyraSource veyra;
};

class Real : public Backend, public ProfileEditor {
 public:
  Real(Hub& hub, RealConfig cfg);
  ~Real() override;

  // Start-up: beep restored, profile store, saved settings, platform.
  Status init();
  // Starts the engine on a background task (start-up); a failure is logged.
  void startEngineInBackground();
  // Follows the engine's feedback file (start-up).
  void startFeedbackTail();

  // Brings the engine up when it is not running; 502 "ENGINE_UNAVAILABLE" on failure.
  Status ensureEngine() { return engine_.ensureEngine(); }
  // One engine request, starting the engine when needed; errors as API errors.
  Result<nlohmann::json> call(const std::string& method, const std::optional<nlohmann::json>& params,
                              std::chrono::milliseconds timeout) {
    return engine_.call(method, params, timeout);
  }
  void restartEngine() { engine_.restartEngine(); }
  // Application exit: the engine ends and the system beep is restored. Runs once.
  void shutdown();

  // The engine's status, asked again and applied (no engine is started for it).
  void refresh();
  EngineHost& engine() { return engine_; }
  StatusFollower& status() { return status_; }
  ProfileStore& store() { return profiles_.store(); }
  ProfileApplier& applier() { return applier_; }
  SessionControl& session() { return session_; }
  SettingsReactions& reactions() { return reactions_; }
  FeedbackSwitch& feedback() { return feedback_; }
  SessionWatcher& watcher() { return watcher_; }
  CheatControl& cheats() { return cheats_; }
  XboxControl& xbox() { return xbox_; }
  Status applyProfile() { return applier_.apply(); }
  HudInfo hudInfo() { return session_.hudInfo(); }
  void togglePad() { session_.togglePad(); }
  bool hasFeature(const std::string& name) { return engine_.hasFeature(name); }
  std::shared_ptr<ipc::Client> client() { return engine_.client(); }

  // Backend
  Status context(const std::string& situation) override;
  Status control(bool on) override;
  Status discover(const std::string& manualIp) override;
  Status downloadXbox() override;
  Status forget(const std::string& consoleId) override;
  Status hud(bool on) override;
  Status pair(const std::string& consoleId, const std::string& accountId, const std::string& pin) override;
  Status passcode(const std::string& code) override;
  Status play(const std::string& consoleId) override;
  Status quit() override;
  Status setPlatform(const std::string& platform) override;
  Status setSettings(const RawFields& fields) override;
  Status stop() override;
  Status veyraInstall() override;
  Status veyraOpen() override;
  Status xboxSignIn(bool cancel) override;
  Status xboxSignOut() override;

  // ProfileEditor
  Result<ProfileView> getProfile(const std::string& id) override { return profiles_.getProfile(id); }
  ProfileList listProfiles() override { return profiles_.listProfiles(); }
  Status resetProfile(const std::string& id) override { return profiles_.resetProfile(id); }
  Status saveProfile(const std::string& id, const ProfileEdit& edit) override {
    return profiles_.saveProfile(id, edit);
  }
  Status selectProfile(const std::string& id) override { return profiles_.selectProfile(id); }

 private:
  void onEngineStarted(ipc::Client& cli, const std::set<std::string>& features);
  void onProfilePublished(const Settings& before);
  void onConnected();
  void saveSettings();

  Hub& hub_;
  const RealConfig cfg_;
  std::atomic<bool> shutDown_{false};
  StatusFollower status_;
  ProfileKeeper profiles_;
  EngineHost engine_;
  Discovery discovery_;
  Pairing pairing_;
  ProfileApplier applier_;
  SessionControl session_;
  SettingsReactions reactions_;
  SteadyFeedbackClock clock_{tasks_};
  FeedbackSwitch feedback_;
  SessionWatcher watcher_;
  CheatControl cheats_;
  XboxControl xbox_;
  VeyraControl veyra_;
  // Declared last: joined first, while the parts the tasks use still exist.
  TaskGroup tasks_{"controlador"};
};

}  // namespace marvane
