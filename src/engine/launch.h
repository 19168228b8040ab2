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

// The engine executable's file name.
inline constexpr const char* kEngineFile = "stravo-engine";

struct Options {
  std::string EngineDir;
  std::string DataDir;
  bool Mock = false;
  int Resolution = 0;
  int FPS = 0;
  std::string Latency;
  bool FrameGen = false;
  int FrameGenX = 0;
  bool multiFGOK = false;
  int Bitrate = 0;
  bool Color10 = false;
  std::string LogFile;
  std::string FeedbackCSV;
  std::string InputCSV;
  std::string Backend;
  std::string XboxRoot;
  std::string Upscale;
  std::string EnginePath;
  bool Finish = false;
  bool Supersample = false;
  int SuperBudget = 0;
  bool superBudgetOK = false;
  int ShadowLift = 0;
  bool shadowLiftOK = false;
  bool chromaOK = false;
  std::string AA;
  bool aaOK = false;
  std::string FinishFile;
  bool finishFileOK = false;
};

// A started engine.
class Process {
 public:
  std::string Path;
  std::string Endpoint;
  std::string Token;  // 64 lowercase hex digits; never logged
  std::string errPath;

  int pid() const { return cmd_ ? cmd_->pid() : 0; }
  void Kill();
  // Waits for the exit (the watcher's call); returns the exit code.
  int Wait();
  // Whether the process has already ended.
  bool Exited();
  // " | saída do motor: " and the last 600 bytes of the engine's output, or empty.
  std::string Tail() const;
  // The key named by a busy-hotkey report in the engine's output.
  std::optional<std::string> HotkeyBusy() const;

 private:
  friend Result<std::unique_ptr<Process>> Start(Options& options);
  std::unique_ptr<platform::ChildProcess> cmd_;
};

// The engine executable: the first candidate that is a regular file someone may execute (told from
// the file's status; nothing is read).
Result<std::string> Locate(const std::string& dir);
// The per-user data root: %LOCALAPPDATA%/TOVRA, else $XDG_DATA_HOME/tovra, else ~/.local/share/tovra.
// It is also the application's data folder when none is given on the command line.
std::string DataRoot();
std::vector<std::string> Args(const std::string& endpoint, const Options& o);
// Fills the capability fields of options while starting.
Result<std::unique_ptr<Process>> Start(Options& options);
int KillStrays();

bool SupportsDriverSR(const std::string& path);
bool SupportsMultiFrameGen(const std::string& path);
bool SupportsFinish(const std::string& path);

std::string FinishText(int sharpness, int shadowLift, int superBudget, const std::string& aa);
Status WriteFinishFile(const std::string& path, int sharpness, int shadowLift, int superBudget, const std::string& aa);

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
void MuteBeep(const std::string& dir, const BeepDevice& beep = systemBeep());
void RestoreBeep(const std::string& dir, const BeepDevice& beep = systemBeep());
std::pair<bool, bool> HasHEVC();

}  // namespace marvane::engine
