#include "engine/launch.h"

#include <fmt/format.h>
#include <unistd.h>

#include <mutex>
#include <regex>

#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/beep.h"
#include "platform/display.h"
#include "platform/files.h"

namespace marvane::engine {

namespace {

std::string slashes(std::string s) {
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool contains(const std::string& path, std::initializer_list<std::string_view> needles) {
  auto bytes = platform::readFile(path);
  if (!bytes) return false;
  for (auto n : needles)
    if (bytes->find(n) == std::string::npos) return false;
  return true;
}

std::string twoDecimals(double v) { return fmt::format("{:.2f}", v); }

}  // namespace

std::string DataRoot() {
  if (auto v = platform::getenv("LOCALAPPDATA"); !v.empty()) return platform::joinPath(v, "TOVRA");
  if (auto v = platform::getenv("XDG_DATA_HOME"); !v.empty()) return platform::joinPath(v, "tovra");
  return platform::joinPath(platform::homeDir(), ".local/share/tovra");
}

Result<std::string> Locate(const std::string& dir) {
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
  candidates.push_back(platform::joinPath(DataRoot(), "engine/" + file));
  for (const auto& c : candidates)
    if (platform::isExecutableFile(c)) return c;
  return fail(
      "não encontrei o motor (stravo-engine). Coloque a pasta \"engine\" ao lado do TOVRA ou instale o Stravo");
}

std::vector<std::string> Args(const std::string& endpoint, const Options& o) {
  const std::string D = slashes(o.DataDir);
  std::vector<std::string> a = {"--token-stdin", "--endpoint", endpoint, "--presets-dir", D + "/presets",
                                "--user-profiles-dir", D + "/user", "--catalog-dir", D + "/catalog"};
  if (o.Mock) {
    a.push_back("--mock");
  } else {
    a.insert(a.end(), {"--secrets-dir", D + "/cofre"});
    a.insert(a.end(), {"--ps-resolution", std::to_string(o.Resolution ? o.Resolution : 1080), "--ps-fps",
                       std::to_string(o.FPS ? o.FPS : 60), "--ps-codec", "h265", "--ps-hdr-mode",
                       o.Color10 ? "on" : "auto"});
    std::string up = (o.Upscale == "driver-sr" || o.Upscale == "rtx-vsr" || o.Upscale == "off") ? o.Upscale : "fsr1";
    a.insert(a.end(), {"--pc-upscale", up, "--pc-sharpness", "0.80", "--pc-state-dir", D + "/state"});
    a.insert(a.end(), {"--pc-latency", (o.Latency == "smooth" || o.Latency == "lowest") ? o.Latency : "balanced"});
    if (o.FrameGen) {
      std::string x = (o.multiFGOK && (o.FrameGenX == 3 || o.FrameGenX == 4)) ? std::to_string(o.FrameGenX) + "x" : "2x";
      a.insert(a.end(), {"--pc-frame-gen", x});
      if (o.multiFGOK) a.insert(a.end(), {"--pc-frame-dedup", "on"});
    }
    if (o.Bitrate >= 2000 && o.Bitrate <= 100000) a.insert(a.end(), {"--ps-bitrate-kbps", std::to_string(o.Bitrate)});
    if (o.Finish && !o.EnginePath.empty()) {
      a.insert(a.end(), {"--pc-sharpen-native", "on", "--pc-deband", "on", "--pc-tonemap", "bt2390"});
      if (!o.FinishFile.empty() && o.finishFileOK) a.insert(a.end(), {"--pc-finish-file", slashes(o.FinishFile)});
      if (o.chromaOK) a.insert(a.end(), {"--pc-chroma", "on"});
      if (o.aaOK && (o.AA == "low" || o.AA == "medium" || o.AA == "max")) a.insert(a.end(), {"--pc-aa", o.AA});
      if (o.ShadowLift >= 1 && o.ShadowLift <= 100 && o.shadowLiftOK)
        a.insert(a.end(), {"--pc-shadow-lift", twoDecimals(o.ShadowLift / 100.0)});
      if (o.Supersample && o.SuperBudget >= 2) {
        a.insert(a.end(), {"--pc-supersample", "auto"});
        if (o.SuperBudget <= 12 && o.superBudgetOK)
          a.insert(a.end(), {"--pc-supersample-budget-ms", std::to_string(o.SuperBudget)});
      }
    }
    if (o.Backend == "xbox") a.insert(a.end(), {"--backend", "xbox", "--xbox-picture-upscale", "fsr1"});
  }
  a.insert(a.end(), {"--log-file", slashes(o.LogFile.empty() ? platform::joinPath(o.DataDir, "engine.log") : o.LogFile)});
  return a;
}

std::vector<std::string> engineEnvironment(std::vector<std::string> base, const Options& o) {
  std::vector<std::pair<std::string, std::string>> replace;
  if (!o.FeedbackCSV.empty()) replace.emplace_back("STRAVO_FEEDBACK_CSV", o.FeedbackCSV);
  if (!o.InputCSV.empty()) replace.emplace_back("STRAVO_INPUT_CSV", o.InputCSV);
  if (!o.XboxRoot.empty()) replace.emplace_back("STRAVO_XBOX_ROOT", o.XboxRoot);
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

int KillStrays() { return platform::killStrays(kEngineFile); }

bool SupportsDriverSR(const std::string& path) { return contains(path, {"rtx-vsr|driver-sr"}); }
bool SupportsMultiFrameGen(const std::string& path) { return contains(path, {"--pc-frame-dedup"}); }
bool SupportsFinish(const std::string& path) { return contains(path, {"--pc-sharpen-native", "--pc-tonemap"}); }

Result<std::unique_ptr<Process>> Start(Options& o) {
  std::string exe = o.EnginePath;
  if (exe.empty()) {
    auto found = Locate(o.EngineDir);
    if (!found) return fail(found.error());
    exe = *found;
  }
  for (const char* sub : {"presets", "user", "catalog", "state"})
    if (auto st = platform::mkdirAll(platform::joinPath(o.DataDir, sub)); !st)
      return fail(Error::wrap("não consegui criar a pasta de dados", st.error()));
  auto bytes = randomBytes(32);
  auto nonce = randomBytes(6);
  if (!bytes || !nonce) return fail("não consegui gerar o token do motor");
  auto proc = std::make_unique<Process>();
  proc->Path = exe;
  proc->Token = hexLower(*bytes);
  // The endpoint name is seen in logs and in the process list, so it carries 12 hex digits of its own
  // rather than the start of the token.
  proc->Endpoint = fmt::format("tovra-{}-{}", ::getpid(), hexLower(*nonce));
  if (int n = KillStrays(); n > 0) logf("motor: encerrei {} motor(es) que tinham ficado abertos", n);
  if (o.Finish && !o.EnginePath.empty() && !o.Mock) {
    if (auto file = platform::readFile(exe)) {
      o.Supersample = file->find("--pc-supersample") != std::string::npos;
      o.superBudgetOK = file->find("--pc-supersample-budget-ms") != std::string::npos;
      o.shadowLiftOK = file->find("--pc-shadow-lift") != std::string::npos;
      o.chromaOK = file->find("--pc-chroma") != std::string::npos;
      o.finishFileOK = file->find("--pc-finish-file") != std::string::npos;
      o.aaOK = file->find("--pc-aa <off") != std::string::npos;
    }
  }
  if (o.FrameGen && !o.Mock) o.multiFGOK = SupportsMultiFrameGen(exe);
  if (o.Upscale.empty() && !o.Mock && SupportsDriverSR(exe)) o.Upscale = "driver-sr";

  platform::SpawnOptions so;
  so.path = exe;
  so.args = Args(proc->Endpoint, o);
  so.env = engineEnvironment(platform::currentEnvironment(), o);
  so.cwd = platform::dirName(exe);
  proc->errPath = platform::joinPath(o.DataDir, "engine-saida.log");
  so.outputFile = proc->errPath;
  auto child = platform::spawn(so);
  if (!child) return fail(Error::wrap("não consegui iniciar o motor", child.error()));
  proc->cmd_ = std::move(*child);
  if (auto st = proc->cmd_->writeStdin(proc->Token + "\n"); !st) {
    proc->Kill();
    return fail(Error::wrap("não consegui entregar o token ao motor", st.error()));
  }
  proc->cmd_->closeStdin();
  return proc;
}

void Process::Kill() {
  if (cmd_) cmd_->kill();
}

int Process::Wait() { return cmd_ ? cmd_->wait(std::nullopt).value_or(-1) : -1; }

bool Process::Exited() { return !cmd_ || cmd_->wait(std::chrono::milliseconds(0)).has_value(); }

std::string Process::Tail() const {
  auto out = platform::readFile(errPath);
  if (!out || out->empty()) return {};
  std::string_view v = *out;
  if (v.size() > 600) v = v.substr(v.size() - 600);
  return " | saída do motor: " + std::string(v);
}

std::optional<std::string> Process::HotkeyBusy() const {
  auto out = platform::readFile(errPath);
  if (!out) return std::nullopt;
  static const std::regex re("HotkeyUnavailable \\{ hotkey: (\\w+)");
  std::smatch m;
  if (std::regex_search(*out, m, re)) return m[1].str();
  return std::nullopt;
}

std::string FinishText(int sharpness, int shadowLift, int superBudget, const std::string& aa) {
  std::string t = "sharpen=on\ndeband=on\nchroma=on\n";
  t += "sharpness=" + twoDecimals((sharpness >= 1 && sharpness <= 100 ? sharpness : 80) / 100.0) + "\n";
  t += "shadow_lift=" + twoDecimals((shadowLift >= 0 && shadowLift <= 100 ? shadowLift : 0) / 100.0) + "\n";
  if (superBudget >= 2 && superBudget <= 12) t += "supersample=on\nsupersample_budget_ms=" + std::to_string(superBudget) + "\n";
  else t += "supersample=off\n";
  if (aa == "off" || aa == "low" || aa == "medium" || aa == "max") t += "aa=" + aa + "\n";
  return t;
}

Status WriteFinishFile(const std::string& path, int sharpness, int shadowLift, int superBudget, const std::string& aa) {
  if (path.empty()) return {};
  if (auto st = platform::mkdirAll(platform::dirName(path)); !st) return st;
  return platform::writeFileAtomic(path, FinishText(sharpness, shadowLift, superBudget, aa));
}

namespace {
std::mutex beepMu;
bool beepMuted = false;
}  // namespace

const BeepDevice& systemBeep() {
  static const BeepDevice device{platform::readBeep, platform::writeBeep};
  return device;
}

void MuteBeep(const std::string& dir, const BeepDevice& beep) {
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

void RestoreBeep(const std::string& dir, const BeepDevice& beep) {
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

std::pair<bool, bool> HasHEVC() { return platform::hevcInstalled(); }

}  // namespace marvane::engine
