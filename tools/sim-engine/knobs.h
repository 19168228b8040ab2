// Behaviour switches read from the environment: timings and the faults tests ask for. Each one is
// described in README.md beside this file.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct Knobs {
  std::string version = "0.5.20";           // SIM_ENGINE_VERSION
  std::vector<std::string> features;        // SIM_ENGINE_FEATURES (comma list)
  std::vector<std::string> backends;        // SIM_ENGINE_BACKENDS (comma list)

  int busyHotkeyStarts = 0;                 // SIM_ENGINE_BUSY_HOTKEY_STARTS
  bool noPipe = false;                      // SIM_ENGINE_NO_PIPE
  bool outliveParent = false;               // SIM_ENGINE_OUTLIVE_PARENT
  int crashAfterMs = -1;                    // SIM_ENGINE_CRASH
  std::string crashOn;                      // SIM_ENGINE_CRASH_ON

  int helloDelayMs = 0;                     // SIM_ENGINE_HELLO_DELAY_MS
  std::string helloFail;                    // SIM_ENGINE_HELLO_FAIL

  int connectMs = 300;                      // SIM_ENGINE_CONNECT_MS
  int connectFailBitrate = 0;               // SIM_ENGINE_CONNECT_FAIL_BITRATE
  std::string connectFailCode = "NETWORK_TIMEOUT";  // SIM_ENGINE_CONNECT_FAIL_CODE
  std::string connectFail;                  // SIM_ENGINE_CONNECT_FAIL
  std::string passcode;                     // SIM_ENGINE_PASSCODE

  int discoverMs = 200;                     // SIM_ENGINE_DISCOVER_MS
  std::string discoverNone;                 // SIM_ENGINE_DISCOVER_NONE: "", "all" or "broadcast"
  bool paired = false;                      // SIM_ENGINE_PAIRED
  bool gameWindow = false;                  // SIM_ENGINE_GAME_WINDOW
  int signinMs = 1000;                      // SIM_ENGINE_SIGNIN_MS (0: the code stays until cancelled)
  int signinDrops = 0;                      // SIM_ENGINE_SIGNIN_DROPS
  int signinDropMs = 100;                   // SIM_ENGINE_SIGNIN_DROP_MS
  bool signinSilent = false;                // SIM_ENGINE_SIGNIN_SILENT
  bool signinNoUri = false;                 // SIM_ENGINE_SIGNIN_NO_URI
  int xboxRestoreMs = 0;                    // SIM_ENGINE_XBOX_RESTORE_MS
  std::string xboxNone;                     // SIM_ENGINE_XBOX_NONE: "", "account" or "remote_off"

  std::string feedbackCsv;                  // STRAVO_FEEDBACK_CSV
  std::string feedbackTrace;                // SIM_ENGINE_FEEDBACK_TRACE
  int feedbackIntervalMs = 100;             // SIM_ENGINE_FEEDBACK_INTERVAL_MS
  int feedbackPeriodMs = 1000;              // SIM_ENGINE_FEEDBACK_PERIOD_MS
  std::string inputCsv;                     // STRAVO_INPUT_CSV
  std::string xboxRoot;                     // STRAVO_XBOX_ROOT

  std::vector<std::string> warnings;        // values that could not be read
};

Knobs readKnobs();

}  // namespace sim
