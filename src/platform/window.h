// The engine's game window: finding it by the engine's process id, placing it on a monitor, where it
// is, and the keyboard focus. Every call works from the process id, never from a window kept from an
// earlier call. Without a display every call reports "no window".
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace marvane::platform {

struct WindowRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool foreground = false;  // the focused window belongs to the process
};

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Box&) const = default;
};

// Where a window goes on another monitor: a window covering its whole current monitor (borderless
// full screen) takes the target monitor's exact rectangle; any other keeps its size, limited to the
// target's work area, centred in it.
Box placeOnMonitor(const Box& window, const Box& currentMonitor, const Box& targetMonitor, const Box& targetWorkArea);

// Moves the process's game window onto the monitor with that id: (window found, error text).
// A window already on that monitor stays; a borderless full-screen window takes the monitor's exact
// rectangle; any other is fitted into the work area and centred. A monitor no longer attached gives
// "monitor %s não está mais ligado" and leaves the window where it is.
std::pair<bool, std::string> moveToMonitor(int pid, const std::string& monitorId);
// The game window's rectangle; nothing when there is none or it is minimised.
std::optional<WindowRect> gameWindowRect(int pid);
// The process of the focused window (0 when none) and a description for the log.
std::pair<int, std::string> foreground();
// Whether the process's window has the keyboard focus, and a description for the log.
std::pair<bool, std::string> focusState(int pid);
// Gives the process's window the focus; true when it took it.
bool focusProcess(int pid);
// Lets the process take the focus (a no-op where any client may).
void allowForeground(int pid);

}  // namespace marvane::platform
