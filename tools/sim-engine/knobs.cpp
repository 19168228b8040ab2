/*
 * Builds the Knobs settings from environment variables. Each field keeps its default from knobs.h
 * unless its variable is set, and readKnobs fills the fields through local parsers for numbers,
 * flags and comma lists. A value that cannot be used leaves the default in place and adds a line
 * to warnings, which main prints on standard error.
 */
#include "knobs.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

namespace sim {

namespace {

// An unset variable and one set to an empty value both come back as an empty string, so callers
// cannot tell them apart.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

void number(Knobs& k, const char* name, int& out) {
  std::string v = env(name);
  if (v.empty()) return;
  int n = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  // Only a whole non-negative decimal is accepted. "12" sets 12, while "12ms", "-3", "+4" or a
  // value too large for int leaves out unchanged and adds a warning naming the kept value.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0) {
    k.warnings.push_back(fmt::format("{}={} não é um número; usando {}", name, v, out));
    return;
  }
  out = n;
}

bool flag(const char* name) {
  std::string v = env(name);
  // Any set value other than "0" or "false" counts as on, so "no" or "FALSE" turn the switch on.
  return !v.empty() && v != "0" && v != "false";
}

std::vector<std::string> list(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= bound lets a last piece with no trailing comma be taken. Empty pieces are dropped, so
  // "a,,b," gives {"a","b"} and an empty text gives an empty list.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace

Knobs readKnobs() {
  Knobs k;
  if (auto v = env("SIM_ENGINE_VERSION"); !v.empty()) k.version = v;
  k.features = {"player-visibility", "ui-prefs", "control-box", "all-input-devices"};
  k.backends = {"ps5", "xbox"};
  // These call getenv directly rather than env, so a variable set to an empty value replaces the
  // defaults with an empty list instead of being ignored.
  if (const char* v = std::getenv("SIM_ENGINE_FEATURES")) k.features = list(v);
  if (const char* v = std::getenv("SIM_ENGINE_BACKENDS")) k.backends = list(v);

  number(k, "SIM_ENGINE_BUSY_HOTKEY_STARTS", k.busyHotkeyStarts);
  k.noPipe = flag("SIM_ENGINE_NO_PIPE");
  k.outliveParent = flag("SIM_ENGINE_OUTLIVE_PARENT");
  number(k, "SIM_ENGINE_CRASH", k.crashAfterMs);
  k.crashOn = env("SIM_ENGINE_CRASH_ON");

  number(k, "SIM_ENGINE_HELLO_DELAY_MS", k.helloDelayMs);
  k.helloFail = env("SIM_ENGINE_HELLO_FAIL");

  number(k, "SIM_ENGINE_CONNECT_MS", k.connectMs);
  number(k, "SIM_ENGINE_CONNECT_FAIL_BITRATE", k.connectFailBitrate);
  if (auto v = env("SIM_ENGINE_CONNECT_FAIL_CODE"); !v.empty()) k.connectFailCode = v;
  k.connectFail = env("SIM_ENGINE_CONNECT_FAIL");
  k.passcode = env("SIM_ENGINE_PASSCODE");

  number(k, "SIM_ENGINE_DISCOVER_MS", k.discoverMs);
  k.discoverNone = env("SIM_ENGINE_DISCOVER_NONE");
  // "1" is an alias for "all", and any other unknown value also falls back to "all" with a
  // warning.
  if (k.discoverNone == "1") k.discoverNone = "all";
  if (!k.discoverNone.empty() && k.discoverNone != "all" && k.discoverNone != "broadcast") {
    k.warnings.push_back(fmt::format("SIM_ENGINE_DISCOVER_NONE={} desconhecido; usando all", k.discoverNone));
    k.discoverNone = "all";
  }
  k.paired = flag("SIM_ENGINE_PAIRED");
  k.gameWindow = flag("SIM_ENGINE_GAME_WINDOW");
  number(k, "SIM_ENGINE_SIGNIN_MS", k.signinMs);
  number(k, "SIM_ENGINE_SIGNIN_DROPS", k.signinDrops);
  number(k, "SIM_ENGINE_SIGNIN_DROP_MS", k.signinDropMs);
  k.signinSilent = flag("SIM_ENGINE_SIGNIN_SILENT");
  k.signinNoUri = flag("SIM_ENGINE_SIGNIN_NO_URI");
  number(k, "SIM_ENGINE_XBOX_RESTORE_MS", k.xboxRestoreMs);
  k.xboxNone = env("SIM_ENGINE_XBOX_NONE");
  if (!k.xboxNone.empty() && k.xboxNone != "account" && k.xboxNone != "remote_off") {
    k.warnings.push_back(fmt::format("SIM_ENGINE_XBOX_NONE={} desconhecido; usando account", k.xboxNone));
    k.xboxNone = "account";
  }

  k.feedbackCsv = env("STRAVO_FEEDBACK_CSV");
  k.feedbackTrace = env("SIM_ENGINE_FEEDBACK_TRACE");
  number(k, "SIM_ENGINE_FEEDBACK_INTERVAL_MS", k.feedbackIntervalMs);
  number(k, "SIM_ENGINE_FEEDBACK_PERIOD_MS", k.feedbackPeriodMs);
  // A period of 0 is replaced by 1000; with negatives already refused, the field ends up positive.
  if (k.feedbackPeriodMs == 0) k.feedbackPeriodMs = 1000;
  k.inputCsv = env("STRAVO_INPUT_CSV");
  k.xboxRoot = env("STRAVO_XBOX_ROOT");
  return k;
}

}  // namespace sim
