// The per-user autostart entry: the application started at sign-in, staying in the notification
// area ("--background").
#pragma once

#include <string>

#include "base/error.h"

namespace marvane::platform {

// Whether the entry exists now.
bool autostartEnabled();
// On: writes the entry starting exe with "--background" (replacing an older one, so it follows a
// moved executable). Off: removes it; an entry that is already gone counts as success.
Status setAutostart(bool on, const std::string& exe);
// Where the entry lives (for messages and tests).
std::string autostartEntryPath();
// One argument of a desktop entry's Exec value (Linux): quoted, escaped inside the quotes, "%"
// doubled, and written as the entry's escaped string. Also used for the menu entry of the installer.
std::string desktopExecArgument(const std::string& arg);

}  // namespace marvane::platform
