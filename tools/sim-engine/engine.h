// The simulated engine's state: one PS5 that must be paired with a PIN, one Xbox behind a
// device-code sign-in, a session that connects, arms and releases capture, the active key profile
// and the input devices. Every change is published as a "status" event.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "failure.h"
#include "feedback.h"
#include "knobs.h"
#include "simlog.h"
#include "timers.h"

namespace sim {

inline constexpr const char* kPs5Id = "sim-ps5";
inline constexpr const char* kXboxId = "sim-xbox";
inline constexpr const char* kPairingPin = "12345678";
inline constexpr const char* kGamertag = "JogadorSimulado";

class Engine {
 public:
  using Json = nlohmann::json;
  using Publish = std::function<void(const std::string& event, const Json& data)>;

  Engine(const Options& opts, const Knobs& knobs, SimLog& log, Feedback& feedback);
  // Where events go; set before the first client is served.
  void onPublish(Publish p) { publish_ = std::move(p); }
  // Runs one method other than hello and shutdown (the server answers those). Methods that wait for
  // the console (connect, discover_consoles) block the calling thread only.
  Outcome call(const std::string& method, const Json& params);
  // A line starting with "@" from the feedback trace.
  void directive(const std::string& line);

 private:
  using Handler = Outcome (Engine::*)(const Json&);
  static const std::map<std::string, Handler>& handlers();

  // Methods (handlers.cpp).
  Outcome getStatus(const Json&);
  Outcome discoverConsoles(const Json&);
  Outcome beginPairing(const Json&);
  Outcome completePairing(const Json&);
  Outcome forgetPairing(const Json&);
  Outcome forgetConsole(const Json&);
  Outcome connect(const Json&);
  Outcome disconnect(const Json&);
  Outcome armCapture(const Json&);
  Outcome releaseCapture(const Json&);
  Outcome listDevices(const Json&);
  Outcome selectDevices(const Json&);
  Outcome setContext(const Json&);
  Outcome setPlayer(const Json&);
  Outcome setProfile(const Json&);
  Outcome submitConsolePasscode(const Json&);
  Outcome xboxSignIn(const Json&);
  Outcome xboxSignOut(const Json&);
  Outcome mrvSetPad(const Json&);
  Outcome setUiPrefs(const Json&);

  // The rest holds mu_ (engine.cpp).
  Json statusLocked() const;
  Json consolesLocked() const;
  void changedLocked();
  void setSessionLocked(const std::string& s);
  bool liveLocked() const;       // a session is being set up or runs
  bool connectedLocked() const;  // connected_disarmed or captured
  std::unexpected<Failure> busyLocked(const std::string& method) const;
  void connectStepLocked(unsigned long long gen, std::optional<Failure> fault);
  void becomeConnectedLocked();
  void failSessionLocked(const Failure& f);
  void endSessionLocked();
  void resolveAttemptLocked(std::optional<Failure> err);
  std::string firstContextLocked() const;
  std::optional<Failure> connectFault() const;
  void loadKept();
  void saveKeptLocked();
  // With --backend xbox: the runtime folder's first missing entry, empty when complete.
  std::string runtimeMissing() const;

  // An answer a waiting connect gets: success once connected (or asked for a passcode), or the failure.
  struct Attempt {
    bool done = false;
    std::optional<Failure> error;
  };

  const Options& opts_;
  const Knobs& knobs_;
  SimLog& log_;
  Feedback& feedback_;
  CsvFile inputCsv_;
  Publish publish_;

  mutable std::mutex mu_;
  std::condition_variable cv_;

  // Session.
  std::string session_ = "idle";
  bool capture_ = false;
  std::string consoleId_;
  std::string offReason_;
  bool passcodeWaiting_ = false;
  std::optional<Failure> lastError_;
  unsigned long long sessionGen_ = 0;
  std::shared_ptr<Attempt> attempt_;

  // Profile.
  std::string profileId_;
  std::vector<std::string> contexts_;
  std::string context_ = "on_foot";
  Json contextCause_ = nullptr;
  Json feedbackState_ = nullptr;

  // Input devices.
  Json mouse_ = nullptr;
  Json keyboard_ = nullptr;
  int dpi_ = 0;
  Json uiPrefs_ = Json::object();

  // PS5 pairing.
  std::string ps5Address_ = "127.0.0.1";
  std::vector<std::string> pairings_;
  struct PendingPairing {
    std::string id;
    std::chrono::steady_clock::time_point at;
  };
  std::optional<PendingPairing> pending_;

  // Xbox sign-in: "signed_out", "refreshing" (the sidecar is opening or a saved login is being
  // restored), "device_code" (a code is on screen) or "ready".
  std::string xboxState_ = "signed_out";
  std::string xboxCode_;
  std::string gamertag_;
  unsigned long long signInGen_ = 0;
  int signInRequests_ = 0;  // sign-in requests so far (the first SIM_ENGINE_SIGNIN_DROPS drop)

  // Last, so that it stops before the state its steps touch goes away.
  Timers timers_;
};

}  // namespace sim
