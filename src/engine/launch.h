// Finding the streaming engine, building its command line, starting it with a fresh secret token on
// standard input, and the small operations around the running process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace marvane::engine {

// The engine executable's file name in its folder.
#ifdef _WIN32
inline constexpr const char* kEngineFile = "stravo-engine.exe";
#else
inline constexpr const char* kEngineFile = "stravo-engine";
#endif

struct Options {
  std::string engineDir;
  std::string dataDir;
  bool mock = false;
  int resolution = 0;
  int fps = 0;
  std::string latency;
  bool frameGen = false;
  int frameGenX = 0;
  bool multiFgOk = false;
  int bitrate = 0;
  bool color10 = false;
  std::string logFile;
  std::string feedbackCsv;
  std::string inputCsv;
  std::string backend;
  std::string xboxRoot;
  std::string upscale;
  std::string enginePath;
  bool finish = false;
  bool supersample = false;
  int superBudget = 0;
  bool superBudgetOk = false;
  int shadowLift = 0;
  bool shadowLiftOk = false;
  bool chromaOk = false;
  std::string aa;
  bool aaOk = false;
  std::string finishFile;
  bool finishFileOk = false;
};

// A started engine.
class Process {
 public:
  std::string path;
  std::string endpoint;
  std::string token;  // 64 lowercase hex digits; never logged
  std::string errPath;

  int pid() const { return cmd_ ? cmd_->pid() : 0; }
  void kill();
  // Waits for the exit (the watcher's call); returns the exit code.
  int wait();
  // Whether the process has already ended.
  bool exited();
  // " | saída do motor: " and the last 600 bytes of the engine's output, or empty.
  std::string tail() const;
  // The key named by a busy-hotkey report in the engine's output.
  std::optional<std::string> hotkeyBusy() const;

 private:
  friend Result<std::unique_ptr<Process>> start(Options& options);
  std::unique_ptr<platform::ChildProcess> cmd_;
};

// The engine executable: the first candidate that is a regular file someone may execute (told from
// the file's status; nothing is read).
Result<std::string> locate(const std::string& dir);
// The per-user data root: %LOCALAPPDATA%/TOVRA, else $XDG_DATA_HOME/tovra, else ~/.local/share/tovra.
// It is also the application's data folder when none is given on the command line.
std::string dataRoot();
std::vector<std::string> args(const std::string& endpoint, const Options& o);
// Fills the capability fields of options while starting.
Result<std::unique_ptr<Process>> start(Options& options);
int killStrays();

bool supportsDriverSr(const std::string& path);
bool supportsMultiFrameGen(const std::string& path);
bool supportsFinish(const std::string& path);

std::string finishText(int sharpness, int shadowLift, int superBudget, const std::string& aa);
Status writeFinishFile(const std::string& path, int sharpness, int shadowLift, int superBudget, const std::string& aa);

// The environment of the engine: the application's without STRAVO_IPC_TOKEN, with the three file
// variables replaced and appended last when set.
std::vector<std::string> engineEnvironment(std::vector<std::string> base, const Options& o);

// The system's default beep, read and written as a text.
struct BeepDevice {
  std::function<Result<std::string>()> read;
  std::function<Status(const std::string&)> write;
};
const BeepDevice& systemBeep();

// Silencing and restoring the system's default beep while a game is live, with a backup file
// "som-padrao-original.txt" in dir that survives crashes.
void muteBeep(const std::string& dir, const BeepDevice& beep = systemBeep());
void restoreBeep(const std::string& dir, const BeepDevice& beep = systemBeep());
std::pair<bool, bool> hasHevc();

}  // namespace marvane::engine
