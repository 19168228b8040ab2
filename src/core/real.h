// The session controller: turns the interface's actions into engine requests and the engine's events
// into the state document. It is a facade over parts with one job each:
//
//   EngineHost      the engine process and its client: start on demand, requests, exit, restart
//   StatusFollower  the engine's status and console events onto the state document
//   ProfileKeeper   the profile store and the profile in use
//   Discovery       the engine's console search and the application's own LAN search
//   Pairing         PlayStation pairing and forgetting a console
//
// Play, play, Xbox, automatic switching and cheats join as parts of their own.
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
#include "core/pairing.h"
#include "core/engine_host.h"
#include "core/hub.h"
#include "core/profile_keeper.h"
#include "core/status_follower.h"
#include "engine/launch.h"

namespace marvane {

struct RealConfig {
  engine::Options Opts;                     // EngineDir, DataDir, Mock, LogFile, FeedbackCSV, InputCSV
  std::string Profile;                      // the default profile text
  std::vector<std::string> ProfileFallbacks;
  std::vector<std::string> GameProfiles;
  std::function<void()> OnQuit;
  // Time between start attempts when the engine reports a busy hotkey.
  std::chrono::milliseconds HotkeyRetryWait{1500};
};

class Real : public Backend, public ProfileEditor {
 public:
  Real(Hub& hub, RealConfig cfg);
  ~Real() override;

  // Start-up: beep restored, profile store, saved settings, platform.
  Status Init();
  // Starts the engine on a background task (start-up); a failure is logged.
  void startEngineInBackground();

  // Brings the engine up when it is not running; 502 "ENGINE_UNAVAILABLE" on failure.
  Status EnsureEngine() { return engine_.EnsureEngine(); }
  // One engine request, starting the engine when needed; errors as API errors.
  Result<nlohmann::json> call(const std::string& method, const std::optional<nlohmann::json>& params,
                              std::chrono::milliseconds timeout) {
    return engine_.call(method, params, timeout);
  }
  void restartEngine() { engine_.restartEngine(); }
  // Application exit: the engine ends and the system beep is restored. Runs once.
  void Shutdown();

  // The engine's status, asked again and applied (no engine is started for it).
  void refresh();
  EngineHost& engine() { return engine_; }
  StatusFollower& status() { return status_; }
  ProfileStore& store() { return profiles_.store(); }
  bool hasFeature(const std::string& name) { return engine_.hasFeature(name); }
  std::shared_ptr<ipc::Client> client() { return engine_.client(); }

  // Backend
  Status Context(const std::string& situation) override;
  Status Control(bool on) override;
  Status Discover(const std::string& manualIP) override;
  Status DownloadXbox() override;
  Status Forget(const std::string& consoleID) override;
  Status HUD(bool on) override;
  Status Pair(const std::string& consoleID, const std::string& accountID, const std::string& pin) override;
  Status Passcode(const std::string& code) override;
  Status Play(const std::string& consoleID) override;
  Status Quit() override;
  Status SetPlatform(const std::string& platform) override;
  Status SetSettings(const RawFields& fields) override;
  Status Stop() override;
  Status VeyraInstall() override;
  Status VeyraOpen() override;
  Status XboxSignIn(bool cancel) override;
  Status XboxSignOut() override;

  // ProfileEditor
  Result<ProfileView> GetProfile(const std::string& id) override { return profiles_.GetProfile(id); }
  ProfileList ListProfiles() override { return profiles_.ListProfiles(); }
  Status ResetProfile(const std::string& id) override { return profiles_.ResetProfile(id); }
  Status SaveProfile(const std::string& id, const ProfileEdit& edit) override {
    return profiles_.SaveProfile(id, edit);
  }
  Status SelectProfile(const std::string& id) override { return profiles_.SelectProfile(id); }

 private:
  void onEngineStarted(ipc::Client& cli, const std::set<std::string>& features);
  void saveSettings();

  Hub& hub_;
  const RealConfig cfg_;
  std::atomic<bool> shutDown_{false};
  StatusFollower status_;
  ProfileKeeper profiles_;
  EngineHost engine_;
  Discovery discovery_;
  Pairing pairing_;
  // Declared last: joined first, while the parts the tasks use still exist.
  TaskGroup tasks_{"controlador"};
};

}  // namespace marvane
