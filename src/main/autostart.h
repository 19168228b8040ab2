// Start at sign-in: switched on once by default, then following the user's choice in the tray menu.
#pragma once

#include <string>

namespace marvane {

// The marker in the data folder that says the default was applied once ("1").
inline constexpr const char* kAutostartMarker = "autostart-definido";

// The executable the entry starts: the installed copy when there is one, else the running one.
std::string autostartExecutable();

// Run once at start when the tray icon exists. Without the marker, switches autostart on and, when
// that worked, writes the marker (a failure is logged and tried again at the next start). With the
// marker, an entry that exists is written again (it follows a moved executable) and a missing one
// (the user switched it off) stays missing.
void syncAutostart(const std::string& dataDir, const std::string& exe);

// The tray menu's item: switches autostart over; a failure is logged.
void toggleAutostart(const std::string& exe);

}  // namespace marvane
