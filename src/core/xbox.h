// The session controller's Xbox part: switching the console family, the Xbox runtime folder (found on
// this PC or downloaded as a signed package), the Microsoft device-code sign-in driven through the
// engine and supervised until a code shows, sign-out, the engine's sign-in reports mapped onto the
// state document's "xbox" object, and the Xbox side of the console search.
//
// Threads: the actions run on API request tasks (the sign-in polls there); the runtime download and
// the engine restart after a platform switch run on this part's own tasks, joined when it is
// destroyed. applyXbox runs inside the state update of a status document, on the engine client's
// reader thread or a caller's.
// Locks: mu_ guards gen_ and downloading_ and is a leaf. The sign-in memo (memo_) is touched only
// inside Hub::update / Hub::read callbacks, so the hub's lock guards it. No lock is held across an
// engine call, a download or a wait.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/tasks.h"
#include "core/engine_host.h"
#include "core/hub.h"
#include "core/profile_info.h"
#include "engine/launch.h"
#include "engine/package.h"

namespace marvane {

// Microsoft's device-login page, shown when the engine's code report carries no address.
inline constexpr const char* kDeviceLoginUri = "https://www.microsoft.com/link";

// The engine's xbox_auth report.
struct XboxAuthReport {
  std::string state;
  bool saved = false;
  std::string code;  // sign_in.code, empty without a code
  std::string uri;   // sign_in.uri
  std::optional<std::string> gamertag;
  bool playerEnded = false;
};
// Nothing when the report is not an object.
std::optional<XboxAuthReport> decodeXboxAuth(const nlohmann::json& report);
// The xbox_title report's game, empty when absent.
std::string xboxTitleGame(const nlohmann::json& report);

// What the mapping remembers between reports.
struct XboxAuthMemo {
  bool signInSeen = false;  // a sign-in has been under way since the last settled state
  std::string lastLog;      // the last logged state key
  std::string rawState;     // the engine's own last state
};
// One sign-in report applied to the document. Returns the log line to write (empty when the
// state did not change since the last one logged).
std::string applyXboxTo(State& s, XboxAuthMemo& memo, const XboxAuthReport& auth, const std::string& titleGame);

// How long the sign-in and the Xbox search wait (tests shorten them).
struct XboxWaits {
  std::chrono::milliseconds codeDeadline{45000};  // per sign-in request, for the code to show
  std::chrono::milliseconds restartWait{4000};    // before asking again after a dropped request
  std::chrono::milliseconds poll{500};            // between status reads while waiting
  std::chrono::milliseconds dropGrace{3000};      // a "signed_out" this early may be the engine starting
  std::chrono::milliseconds reauthPause{300};     // after dropping a stale saved login
  std::chrono::milliseconds searchRetry{4000};    // between Xbox searches while the sign-in warms up
};

struct XboxHooks {
  std::function<void()> refresh;                          // the engine's status, asked and applied
  std::function<void()> saveSettings;
  std::function<void()> clearProfileFallback;             // the accepted older profile document
  std::function<std::optional<ProfileInfo>()> shownProfile;  // the selected profile as the platform shows it
};

class XboxControl {
 public:
  XboxControl(Hub& hub, EngineHost& engine, engine::Options base, XboxHooks hooks);
  ~XboxControl();
  XboxControl(const XboxControl&) = delete;
  XboxControl& operator=(const XboxControl&) = delete;

  // The package service the runtime comes from (tests point it at a stand-in); by default this build's.
  void setService(engine::PackageService service);
  void setWaits(XboxWaits waits);

  // Start-up: the runtime looked for, and downloaded when the platform is Xbox and none is found.
  void startUp();

  Status setPlatform(const std::string& platform);
  Status signIn(bool cancel);
  Status signOut();
  // Starts the runtime download unless a runtime is found; always succeeds.
  Status downloadXbox();

  // The runtime folder, with xbox.runtime and xbox.runtime_missing updated; nothing when none is complete.
  std::optional<std::string> checkXboxRuntime();
  // Downloads the runtime on a task of this part (not with a simulated engine, one at a time).
  void startXboxDownload();
  // The runtime is there (restarting an engine started without it), or 409 while it downloads or is missing.
  Status ensureXboxRuntime();
  // Playing or searching on Xbox: the runtime is there and the Microsoft account is signed in.
  Status xboxReady();

  // The status document's sign-in and title reports onto the document (nothing without a sign-in
  // report); runs inside the hub's update. Returns the line to log afterwards, or empty.
  std::string applyXbox(State& s, const nlohmann::json& auth, const nlohmann::json& title);

  // The Xbox search's retries while the sign-in may still be opening, then its special answers.
  Result<nlohmann::json> discoverRetry(Result<nlohmann::json> result,
                                       const std::function<Result<nlohmann::json>()>& again);

 private:
  bool current(std::uint64_t gen);
  // Waits for span or until this part is destroyed; false when destroyed.
  bool wait(std::chrono::milliseconds span);
  void markWaiting(State& s);
  engine::PackageService service();
  Status waitForCode(std::uint64_t gen);

  Hub& hub_;
  EngineHost& engine_;
  const engine::Options base_;
  const XboxHooks hooks_;

  std::mutex mu_;  // guards the fields below; a leaf
  std::uint64_t gen_ = 0;       // the newest sign-in attempt
  bool downloading_ = false;    // a runtime download runs
  bool stopping_ = false;
  std::optional<engine::PackageService> service_;
  XboxWaits waits_;
  std::condition_variable stopCv_;

  XboxAuthMemo memo_;  // under the hub's lock (see above)

  TaskGroup tasks_{"xbox"};  // last: joined first
};

}  // namespace marvane
