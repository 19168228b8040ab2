// Automatic situation switching for GTA VI from the controller feedback: the engine writes every
// adaptive-trigger effect and a once-a-second vibration summary to a CSV file, and reports a
// recognised feedback state in its status. From these this part decides that the player got into a
// car ("driving"), left it in an unusual way (fell, thrown out, died, drew a weapon: "on_foot"), or is
// still seated after a key press that did not get him out ("driving" again).
//
// Threads: lines arrive on the file follower's task, status reports on the engine's event thread,
// the off-exit timer on the clock's task. All fields live under mu_, which is never held across a
// switch, a state read or an engine call (only the hold and probe log lines are written under it).
// Switches are handed to `switchTo`, which runs them on a background task.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine_messages.h"

namespace marvane {

// Wall time and one-shot timers, replaceable in tests.
class FeedbackClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~FeedbackClock() = default;
  virtual TimePoint now() = 0;
  // Calls fn once, about `after` from now, on some other task.
  virtual void after(std::chrono::milliseconds after, std::function<void()> fn) = 0;
};

class TaskGroup;

// The steady clock, with timers run as tasks of the given group.
class SteadyFeedbackClock : public FeedbackClock {
 public:
  explicit SteadyFeedbackClock(TaskGroup& tasks) : tasks_(tasks) {}
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void after(std::chrono::milliseconds after, std::function<void()> fn) override;

 private:
  TaskGroup& tasks_;
};

// Trigger-effect predicates over the L2 and R2 texts.
bool feedbackOff(std::string_view x);
bool brakeL2(std::string_view l2);
bool gunL2(std::string_view l2);
bool weaponR2(std::string_view r2);
bool carTrig(std::string_view l2, std::string_view r2);
bool vehicleTrig(std::string_view l2, std::string_view r2);
bool was21(std::string_view l2, std::string_view r2);

struct FeedbackHooks {
  // The detection from the file runs only for GTA VI on PlayStation while the engine does not switch
  // by itself; checked per line.
  std::function<bool()> fileDetection;
  // The session is connected and control is on.
  std::function<bool()> live;
  // Starts the automatic change to that situation (on a background task).
  std::function<void(const std::string&)> switchTo;
  // Re-examines the newest trigger texts on a background task (the engine said "on_foot").
  std::function<void()> recheckLater;
  std::function<bool()> xbox;
};

class FeedbackSwitch {
 public:
  FeedbackSwitch(FeedbackClock& clock, FeedbackHooks hooks);

  // One line of the feedback file.
  void line(std::string_view text);
  // One status report of the engine: its feedback state, session, the new and previous situation
  // (hasProfile false: the report carried no profile, the situations are empty).
  void followFeedback(const nlohmann::json& feedback, const std::string& session, const std::string& ctx,
                      const std::string& prev, bool hasProfile);
  // Runs the instant-entry check again on the newest trigger texts when they are at most 3 s old.
  void recheckTrigger();

  std::string lastContext();
  bool autoDrive();

 private:
  struct Sample {
    int mean = 0;
    bool off = false, car = false, idle = false, gun = false;
  };
  struct TriggerActions {
    bool weaponInCar = false, enter = false;
  };
  void trackRunLocked(int64_t t, std::string_view l2, std::string_view r2);
  void triggerChangeLocked(std::string_view l2, std::string_view r2, TriggerActions& act);
  void finishTrigger(const TriggerActions& act, std::string_view l2, std::string_view r2);
  void checkOffExit(FeedbackClock::TimePoint scheduled);
  bool offExitDueLocked(bool wallClock);
  void checkProbe(const Sample& s, bool proof);
  void armEntryLocked();
  void recordExitLocked();
  bool holdExpiredLocked();
  bool since(FeedbackClock::TimePoint at, std::chrono::milliseconds span);
  bool isLive() { return hooks_.live && hooks_.live(); }
  void switchTo(const std::string& ctx) {
    if (hooks_.switchTo) hooks_.switchTo(ctx);
  }

  FeedbackClock& clock_;
  FeedbackHooks hooks_;
  std::mutex mu_;
  using Time = FeedbackClock::TimePoint;

  Time now_{};  // the wall time of the call being handled, read once per call
  std::string lastCtx_;
  std::vector<Sample> hap_;  // the newest three
  int64_t hapNow_ = 0;
  bool hapHold_ = false;
  int64_t hapHoldAt_ = 0;
  Time hapHoldWall_{};
  bool runCar_ = false, runWas21_ = false, runBrake_ = false, runWas21Prev_ = false;
  int64_t carStartMs_ = 0;
  int64_t lastCarRunMs_ = 0;
  bool lastCarWas21_ = false;
  int64_t lastCarAt_ = 0;
  int64_t offAtMs_ = 0;
  Time offAtWall_{};
  int64_t offWaitMs_ = 0;
  int64_t driveMs_ = 0;
  Time driveWall_{};
  Time autoExitAt_{};
  int autoExitN_ = 0, autoExitStrong_ = 0;
  int keyExitN_ = 0;
  int silRun_ = 0;
  bool autoDrive_ = false;
  bool probing_ = false;
  Time probeAt_{};
  int probeQuiet_ = 0, probeSecs_ = 0;
  bool fbHold_ = false;
  Time fbHoldWall_{};
  Time fbAsked_{};
  std::string lastTrigL_, lastTrigR_;
  Time lastTrigWall_{};
  std::string fbState_;
};

}  // namespace marvane
