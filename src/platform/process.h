// Starting other programs, the only place that does: children started hidden with a chosen environment,
// a pipe to standard input and output to a file, bound to the application's lifetime (they die with
// it); programs started detached from the application; and the stray engines of this session.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace marvane::platform {

struct SpawnOptions {
  std::string path;
  std::vector<std::string> args;  // without the program itself
  std::vector<std::string> env;   // KEY=VALUE, the whole environment
  std::string cwd;
  std::string outputFile;  // standard output and error, created or truncated (0600); empty: discarded
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int pid() const = 0;
  virtual Status writeStdin(const std::string& data) = 0;
  virtual void closeStdin() = 0;
  // Ends the process (and its group) at once. Once the process has been waited for, this does
  // nothing: its id may already belong to another process.
  virtual void kill() = 0;
  // Waits for the exit; nothing on time-out. Any thread may wait, also several at once.
  virtual std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout) = 0;
};

// This process's id.
int currentProcessId();

// The application's environment as KEY=VALUE entries.
std::vector<std::string> currentEnvironment();

// Starts the process; it gets its own process group and is killed when the application ends.
Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& opts);

// Starts a program that is not tied to the application (a browser showing the interface, a file
// opener): it runs in a session of its own, outlives the application, starts with an empty signal
// mask and every signal at its default disposition, has its standard streams on /dev/null and the
// application's environment. Nothing waits for it and it leaves no zombie. Returns its process id
// once it has replaced itself with path, or the reason it could not be started.
Result<int> startDetached(const std::string& path, const std::vector<std::string>& args);

// Whether a process with that id is running (a process that has ended but not yet been reaped counts
// as gone).
bool processRunning(int pid);

// Ends every process of this user and session whose executable's base name equals baseName
// (ignoring case), waiting up to 3 s for each; returns how many were ended.
int killStrays(const std::string& baseName);

}  // namespace marvane::platform
