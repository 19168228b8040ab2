// Background watchers of the shell: interface presence and the monitor and decoder poller.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/tasks.h"
#include "core/hub.h"

namespace marvane {

using Clock = std::chrono::steady_clock;

// One evaluation of interface presence (every 2 s). Returns true when the action is due; the watcher
// then runs it and stops.
struct PresenceWatch {
  std::chrono::milliseconds grace;  // 20 s for quitting, 4 s for the tray notice
  bool needIdle;                    // quitting also needs an idle session
  bool seen = false;
  std::optional<Clock::time_point> absentSince;

  bool step(bool present, bool idle, Clock::time_point now);
};

// The interface is present: an open event stream, or a state request within the last 6 s.
bool interfacePresent(const Hub& hub);
// The session is idle: "idle" or "error".
bool sessionIdle(const Hub& hub);

// The watchers run as tasks of the given group and end when it stops.
// Quits after the interface was seen, then gone for more than 20 s while no session is active.
void watchUi(TaskGroup& tasks, Hub& hub, std::function<void()> quit);
// Runs notice once after the interface was seen, then gone for more than 4 s.
void watchUiClose(TaskGroup& tasks, Hub& hub, std::function<void()> notice);

// Immediately and every 20 s: monitors (unless demo) and the H.265 decoder answer.
void startPoller(TaskGroup& tasks, Hub& hub, bool demo);

}  // namespace marvane
