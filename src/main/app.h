// The process entry: start-up sequence, waiting, and shutdown in order.
#pragma once

#include <string>
#include <vector>

#include "main/flags.h"

namespace marvane {

// Runs the application with the arguments (program path excluded); returns the exit code.
int runApp(const std::vector<std::string>& args);

// The data folder: the flag, else the per-user data root (%LOCALAPPDATA%/TOVRA, else
// $XDG_DATA_HOME/tovra, else ~/.local/share/tovra).
std::string dataFolder(const Flags& f);

// The crash report of this run, and the previous run's report kept until the log shipper takes it.
inline constexpr const char* kCrashFile = "crash.log";
inline constexpr const char* kPreviousCrashFile = "crash-anterior.log";
// Moves a non-empty crash report left by the previous run aside (replacing an older one), so that
// opening this run's report does not erase it.
void keepPreviousCrashReport(const std::string& dataDir);
// The lookup base URL: the flag, else servidor.txt beside the executable (trimmed), else the service base URL.
std::string lookupBase(const Flags& f, const std::string& exeDir);
// Whether a device identifier is in the built-in tester set.
bool isTester(const std::string& deviceId);

}  // namespace marvane
