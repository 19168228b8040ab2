/*
 * Starts the external engine as a child process and manages it afterwards. start() finds the
 * executable, creates the data folders, makes a random token and endpoint name, and searches the
 * executable's bytes for option strings to learn which flags it accepts, writing the results back
 * into the caller's Options. Only then does it build the argument list and environment, so args()
 * sees those results. The child's output goes to a log file that tail() and hotkeyBusy() read
 * later, and the token is sent on stdin, which is then closed. The file also writes the
 * finish-settings text file and mutes or restores the system beep through a backup file, with a
 * mutex guarding both operations.
 */
#include "engine/launch.h"

#include <fmt/format.h>

#include <mutex>
#include <regex>

#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/beep.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/process.h"

namespace marvane::engine {

namespace {

// Arguments passed to the engine always use '/' as the path separator.
std::string slashes(std::string s) {
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Reads the whole file and passes only if every needle occurs in it. An unreadable file counts as
// not containing them.
bool contains(const std::string& path, std::initializer_list<std::string_view> needles) {
  auto bytes = platform::readFile(path);
  if (!bytes) return false;
  for (auto n : needles)
    if (bytes->find(n) == std::string::npos) return false;
  return true;
}

// For example, 0.8 becomes "0.80".
std::string twoDecimals(double v) { return fmt::format("{:.2f}", v); }

}  // namespace

std::string dataRoot() {
  if (auto v = platform::getenv("LOCALAPPDATA"); !v.empty()) return platform::joinPath(v, "TOVRA");
  if (auto v = platform::getenv("XDG_DATA_HOME"); !v.empty()) return platform::joinPath(v, "tovra");
  return platform::joinPath(platform::homeDir(), ".local/share/tovra");
}

// Candidates are tried in order: the given directory, then folders beside the running executable,
// then the standard install roots from the environment, then the data root. The first candidate
// that is an executable file wins.
Result<std::string> locate(const std::string& dir) {
  std::vector<std::string> candidates;
  const std::string file = kEngineFile;
  if (!dir.empty()) {
    candidates.push_back(platform::joinPath(dir, file));
    candidates.push_back(platform::joinPath(dir, "engine/" + file));
  }
  std::string exeDir = platform::dirName(platform::executablePath());
  candidates.push_back(platform::joinPath(exeDir, "engine/" + file));
  candidates.push_back(platform::joinPath(exeDir, file));
  for (const char* var : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
    std::string x = platform::getenv(var);
    if (x.empty()) continue;
    candidates.push_back(platform::joinPath(x, "Stravo/engine/" + file));
    candidates.push_back(platform::joinPath(x, "Programs/Stravo/engine/" + file));
    candidates.push_back(platform::joinPath(x, "stravo-desktop/engine/" + file));
  }
  candidates.push_back(platform::joinPath(dataRoot(), "engine/" + file));
  for (const auto& c : candidates)
    if (platform::isExecutableFile(c)) return c;
  return fail(
      "não encontrei o motor (stravo-engine). Coloque a pasta \"engine\" ao lado do TOVRA ou instale o Stravo");
}

// A mock run gets only the folder and log flags. A real run maps unset or unknown values to
// defaults: resolution 0 becomes 1080, fps 0 becomes 60, an unknown upscale value falls back to
// its default mode, and latency becomes "balanced".
std::vector<std::string> args(const std::string& endpoint, const Options& o) {
  const std::string d = slashes(o.dataDir);
  std::vector<std::string> a = {"--token-stdin", "--endpoint", endpoint, "--presets-dir", d + "/presets",
                                "--user-profiles-dir", d + "/user", "--catalog-dir", d + "/catalog"};
  if (o.mock) {
    a.push_back("--mock");
  } else {
    a.insert(a.end(), {"--secrets-dir", d + "/cofre"});
    a.insert(a.end(), {"--ps-resolution", std::to_string(o.resolution ? o.resolution : 1080), "--ps-fps",
                       std::to_string(o.fps ? o.fps : 60), "--ps-codec", "h265", "--ps-hdr-mode",
                       o.color10 ? "on" : "auto"});
    std::string up = (o.upscale == "driver-sr" || o.upscale == "rtx-vsr" || o.upscale == "off") ? o.upscale : "fsr1";
    a.insert(a.end(), {"--pc-upscale", up, "--pc-sharpness", "0.80", "--pc-state-dir", d + "/state"});
    a.insert(a.end(), {"--pc-latency", (o.latency == "smooth" || o.latency == "lowest") ? o.latency : "balanced"});
    if (o.frameGen) {
      // 3x or 4x is passed only if the executable supports multi frame generation. Any other
      // request becomes "2x".
      std::string x = (o.multiFgOk && (o.frameGenX == 3 || o.frameGenX == 4)) ? std::to_string(o.frameGenX) + "x" : "2x";
      a.insert(a.end(), {"--pc-frame-gen", x});
      if (o.multiFgOk) a.insert(a.end(), {"--pc-frame-dedup", "on"});
    }
    // Bitrates outside 2000–100000 kbps are left out, so the engine uses its own default.
    if (o.bitrate >= 2000 && o.bitrate <= 100000) a.insert(a.end(), {"--ps-bitrate-kbps", std::to_string(o.bitrate)});
    // These flags depend on the support flags that start() sets from the same condition, finish
    // with an explicitly given executable path.
    if (o.finish && !o.enginePath.empty()) {
      a.insert(a.end(), {"--pc-sharpen-native", "on", "--pc-deband", "on", "--pc-tonemap", "bt2390"});
      if (!o.finishFile.empty() && o.finishFileOk) a.insert(a.end(), {"--pc-finish-file", slashes(o.finishFile)});
      if (o.chromaOk) a.insert(a.end(), {"--pc-chroma", "on"});
      if (o.aaOk && (o.aa == "low" || o.aa == "medium" || o.aa == "max")) a.insert(a.end(), {"--pc-aa", o.aa});
      if (o.shadowLift >= 1 && o.shadowLift <= 100 && o.shadowLiftOk)
        a.insert(a.end(), {"--pc-shadow-lift", twoDecimals(o.shadowLift / 100.0)});
      if (o.supersample && o.superBudget >= 2) {
        a.insert(a.end(), {"--pc-supersample", "auto"});
        if (o.superBudget <= 12 && o.superBudgetOk)
          a.insert(a.end(), {"--pc-supersample-budget-ms", std::to_string(o.superBudget)});
      }
    }
    if (o.backend == "xbox") a.insert(a.end(), {"--backend", "xbox", "--xbox-picture-upscale", "fsr1"});
  }
  // When no log file is given, it defaults to engine.log in the data folder.
  a.insert(a.end(), {"--log-file", slashes(o.logFile.empty() ? platform::joinPath(o.dataDir, "engine.log") : o.logFile)});
  return a;
}

// Drops the IPC token variable from the inherited environment, since the token travels on stdin.
// For each option that is set, any existing entry with the same name is removed and the new value
// is appended at the end. An entry without '=' is compared by its whole text.
std::vector<std::string> engineEnvironment(std::vector<std::string> base, const Options& o) {
  std::vector<std::pair<std::string, std::string>> replace;
  if (!o.feedbackCsv.empty()) replace.emplace_back("STRAVO_FEEDBACK_CSV", o.feedbackCsv);
  if (!o.inputCsv.empty()) replace.emplace_back("STRAVO_INPUT_CSV", o.inputCsv);
  if (!o.xboxRoot.empty()) replace.emplace_back("STRAVO_XBOX_ROOT", o.xboxRoot);
  std::vector<std::string> out;
  for (auto& e : base) {
    std::string key = e.substr(0, e.find('='));
    if (key == "STRAVO_IPC_TOKEN") continue;
    bool replaced = false;
    for (auto& [k, v] : replace) replaced = replaced || key == k;
    if (!replaced) out.push_back(std::move(e));
  }
  for (auto& [k, v] : replace) out.push_back(k + "=" + v);
  return out;
}

int killStrays() { return platform::killStrays(kEngineFile); }

// Each probe passes only when all of its strings occur somewhere in the executable's bytes.
bool supportsDriverSr(const std::string& path) { return contains(path, {"rtx-vsr|driver-sr"}); }
bool supportsMultiFrameGen(const std::string& path) { return contains(path, {"--pc-frame-dedup"}); }
bool supportsFinish(const std::string& path) { return contains(path, {"--pc-sharpen-native", "--pc-tonemap"}); }

// The token goes only through stdin (--token-stdin), never into the arguments. Probing must happen
// before args() is called, because args() reads the flags written into o here.
Result<std::unique_ptr<Process>> start(Options& o) {
  std::string exe = o.enginePath;
  if (exe.empty()) {
    auto found = locate(o.engineDir);
    if (!found) return fail(found.error());
    exe = *found;
  }
  for (const char* sub : {"presets", "user", "catalog", "state"})
    if (auto st = platform::mkdirAll(platform::joinPath(o.dataDir, sub)); !st)
      return fail(Error::wrap("não consegui criar a pasta de dados", st.error()));
  auto bytes = randomBytes(32);
  auto nonce = randomBytes(6);
  if (!bytes || !nonce) return fail("não consegui gerar o token do motor");
  auto proc = std::make_unique<Process>();
  proc->path = exe;
  proc->token = hexLower(*bytes);
  // The endpoint name is seen in logs and in the process list, so it carries 12 hex digits of its own
  // rather than the start of the token.
  proc->endpoint = fmt::format("tovra-{}-{}", platform::currentProcessId(), hexLower(*nonce));
  // Engines left over from an earlier run are ended before the new one starts.
  if (int n = killStrays(); n > 0) logf("motor: encerrei {} motor(es) que tinham ficado abertos", n);
  if (o.finish && !o.enginePath.empty() && !o.mock) {
    if (auto file = platform::readFile(exe)) {
      o.supersample = file->find("--pc-supersample") != std::string::npos;
      o.superBudgetOk = file->find("--pc-supersample-budget-ms") != std::string::npos;
      o.shadowLiftOk = file->find("--pc-shadow-lift") != std::string::npos;
      o.chromaOk = file->find("--pc-chroma") != std::string::npos;
      o.finishFileOk = file->find("--pc-finish-file") != std::string::npos;
      // This searches for the text of the help line that lists the anti-aliasing choices, not the
      // bare flag.
      o.aaOk = file->find("--pc-aa <off") != std::string::npos;
    }
  }
  if (o.frameGen && !o.mock) o.multiFgOk = supportsMultiFrameGen(exe);
  // An upscale mode chosen by the user is kept. Only an empty value switches to driver-sr when the
  // engine supports it, and otherwise args() picks the default.
  if (o.upscale.empty() && !o.mock && supportsDriverSr(exe)) o.upscale = "driver-sr";

  platform::SpawnOptions so;
  so.path = exe;
  so.args = args(proc->endpoint, o);
  so.env = engineEnvironment(platform::currentEnvironment(), o);
  // The engine runs from its own folder.
  so.cwd = platform::dirName(exe);
  proc->errPath = platform::joinPath(o.dataDir, "engine-saida.log");
  so.outputFile = proc->errPath;
  auto child = platform::spawn(so);
  if (!child) return fail(Error::wrap("não consegui iniciar o motor", child.error()));
  proc->cmd_ = std::move(*child);
  // If the token cannot be sent, the child is killed rather than left waiting on stdin. Closing
  // stdin afterwards gives the engine end of input right after the token line.
  if (auto st = proc->cmd_->writeStdin(proc->token + "\n"); !st) {
    proc->kill();
    return fail(Error::wrap("não consegui entregar o token ao motor", st.error()));
  }
  proc->cmd_->closeStdin();
  return proc;
}

void Process::kill() {
  if (cmd_) cmd_->kill();
}

// Waits with no timeout. Returns −1 when there is no child or no exit code.
int Process::wait() { return cmd_ ? cmd_->wait(std::nullopt).value_or(-1) : -1; }

// A zero-timeout wait serves as a poll. A Process without a child counts as exited.
bool Process::exited() { return !cmd_ || cmd_->wait(std::chrono::milliseconds(0)).has_value(); }

// Returns the last 600 bytes of the engine output, with a prefix, ready to append to an error
// message. Returns an empty string when there is no output.
std::string Process::tail() const {
  auto out = platform::readFile(errPath);
  if (!out || out->empty()) return {};
  std::string_view v = *out;
  if (v.size() > 600) v = v.substr(v.size() - 600);
  return " | saída do motor: " + std::string(v);
}

// The static regex is compiled once. The captured group is the hotkey name made of word
// characters.
std::optional<std::string> Process::hotkeyBusy() const {
  auto out = platform::readFile(errPath);
  if (!out) return std::nullopt;
  static const std::regex re("HotkeyUnavailable \\{ hotkey: (\\w+)");
  std::smatch m;
  if (std::regex_search(*out, m, re)) return m[1].str();
  return std::nullopt;
}

// Out-of-range values fall back to defaults: sharpness to 80, shadow lift to 0, and supersampling
// to off outside 2–12. An unknown aa value leaves out its line. For example, (50, 20, 8, "low")
// writes sharpness=0.50, shadow_lift=0.20, supersample=on, supersample_budget_ms=8 and aa=low.
std::string finishText(int sharpness, int shadowLift, int superBudget, const std::string& aa) {
  std::string t = "sharpen=on\ndeband=on\nchroma=on\n";
  t += "sharpness=" + twoDecimals((sharpness >= 1 && sharpness <= 100 ? sharpness : 80) / 100.0) + "\n";
  t += "shadow_lift=" + twoDecimals((shadowLift >= 0 && shadowLift <= 100 ? shadowLift : 0) / 100.0) + "\n";
  if (superBudget >= 2 && superBudget <= 12) t += "supersample=on\nsupersample_budget_ms=" + std::to_string(superBudget) + "\n";
  else t += "supersample=off\n";
  if (aa == "off" || aa == "low" || aa == "medium" || aa == "max") t += "aa=" + aa + "\n";
  return t;
}

// An empty path counts as success and writes nothing.
Status writeFinishFile(const std::string& path, int sharpness, int shadowLift, int superBudget, const std::string& aa) {
  if (path.empty()) return {};
  if (auto st = platform::mkdirAll(platform::dirName(path)); !st) return st;
  return platform::writeFileAtomic(path, finishText(sharpness, shadowLift, superBudget, aa));
}

namespace {
// Guards beepMuted and the backup file, so mute and restore never interleave.
std::mutex beepMu;
bool beepMuted = false;
}  // namespace

const BeepDevice& systemBeep() {
  static const BeepDevice device{platform::readBeep, platform::writeBeep};
  return device;
}

// The backup is written only if none exists. That way a backup left by an earlier run that never
// restored keeps the original value, instead of being overwritten with the already-muted empty
// one. If the backup cannot be written, nothing is muted.
void muteBeep(const std::string& dir, const BeepDevice& beep) {
  std::lock_guard lock(beepMu);
  if (beepMuted) return;
  auto current = beep.read();
  if (!current) return;
  std::string backup = platform::joinPath(dir, "som-padrao-original.txt");
  if (!platform::fileExists(backup)) {
    if (!platform::mkdirAll(dir) || !platform::writeFileAtomic(backup, "v1\n" + *current)) return;
  }
  if (beep.write("")) beepMuted = true;
}

// If there is no backup, only the flag is cleared. A backup that starts with the v1 header is
// written back, and it is deleted only when that write succeeds, so a failed restore can be
// retried. A backup without the header is deleted without being restored.
void restoreBeep(const std::string& dir, const BeepDevice& beep) {
  std::lock_guard lock(beepMu);
  std::string backup = platform::joinPath(dir, "som-padrao-original.txt");
  auto text = platform::readFile(backup);
  if (!text) {
    beepMuted = false;
    return;
  }
  if (text->rfind("v1\n", 0) == 0) {
    if (beep.write(text->substr(3))) {
      (void)platform::removeFile(backup);
      beepMuted = false;
    }
    return;
  }
  (void)platform::removeFile(backup);
}

std::pair<bool, bool> hasHevc() { return platform::hevcInstalled(); }

}  // namespace marvane::engine
