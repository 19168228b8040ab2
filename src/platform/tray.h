// The notification-area icon: an icon with a small menu (open the interface, start with the
// system, quit) and a one-time notice that the application is still running.
#pragma once

#include <functional>

namespace marvane::platform {

struct TrayActions {
  std::function<void()> open;              // open or focus the interface
  std::function<void()> quit;              // end the application
  std::function<bool()> autostartOn;       // whether the autostart entry exists now (the check mark)
  std::function<void()> toggleAutostart;   // switch autostart over (failures are logged by the caller)
};

// Starts the icon on a thread of its own; false when there is no icon (no session bus, no tray
// host), in which case the reason has been logged once and the application runs on without it.
bool startTray(TrayActions actions);
// Shows the one-time notice that the application keeps running; nothing when there is no icon.
void trayNotice();
// Removes the icon and ends its thread; nothing when there is no icon.
void stopTray();

}  // namespace marvane::platform
