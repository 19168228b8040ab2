#include "engine.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/files.h"
#include "sys.h"

namespace sim {

using Json = nlohmann::json;

namespace {

const char kKeptFile[] = "sim-engine.json";
const char kXboxAccount[] = "sim-conta-0001";
const char kSignInUri[] = "https://www.microsoft.com/link";

}  // namespace

Engine::Engine(const Options& opts, const Knobs& knobs, SimLog& log, Feedback& feedback)
    : opts_(opts), knobs_(knobs), log_(log), feedback_(feedback),
      inputCsv_(knobs.inputCsv, "t_ms,buttons,timeout_ms", log) {
  loadKept();
  if (knobs_.paired && pairings_.empty()) pairings_.push_back("pair-sim00001");
}

// ---- status ----

Json Engine::statusLocked() const {
  Json s = Json::object();
  s["session"] = session_;
  s["capture"] = capture_ ? "on" : "off";
  if (!consoleId_.empty()) s["console"] = {{"id", consoleId_}};
  s["profile"] = {{"id", profileId_.empty() ? Json(nullptr) : Json(profileId_)},
                  {"context", context_},
                  {"context_cause", contextCause_}};
  s["feedback_state"] = feedbackState_;
  if (lastError_) s["last_error"] = failureJson(*lastError_);
  if (!capture_ && !offReason_.empty()) s["control_off"] = {{"reason", offReason_}};
  s["console_passcode"] = {{"state", passcodeWaiting_ ? "waiting" : "none"}};
  s["backend"] = opts_.backend;
  bool ready = xboxState_ == "ready";
  s["xbox_auth"] = {
      {"state", xboxState_},
      {"persistence", true},
      {"saved", ready},
      {"sign_in", xboxState_ == "device_code"
                      ? Json{{"code", xboxCode_}, {"uri", knobs_.signinNoUri ? "" : kSignInUri}}
                      : Json(nullptr)},
      {"gamertag", ready ? Json(gamertag_) : Json(nullptr)},
      {"account", ready ? Json(kXboxAccount) : Json(nullptr)},
      {"player_ended", false}};
  if (consoleId_ == kXboxId && connectedLocked())
    s["xbox_title"] = {{"id", "9SIMTITLE001"}, {"game", "Jogo simulado"}, {"profile_id", nullptr}};
  else
    s["xbox_title"] = nullptr;
  s["devices"] = {{"mouse", mouse_}, {"keyboard", keyboard_}};
  return s;
}

Json Engine::consolesLocked() const {
  Json list = Json::array();
  if (opts_.backend == "xbox") {
    list.push_back({{"id", kXboxId}, {"name", "Xbox simulado"}, {"kind", "xbox_series"}, {"address", "127.0.0.1"},
                    {"paired", xboxState_ == "ready"}, {"power", "on"}, {"pairings", Json::array()}});
    return list;
  }
  Json pairings = Json::array();
  for (const auto& p : pairings_) pairings.push_back({{"pairing_id", p}});
  list.push_back({{"id", kPs5Id}, {"name", "PS5 simulado"}, {"kind", "ps5"}, {"address", ps5Address_},
                  {"paired", !pairings_.empty()}, {"power", "on"}, {"pairings", pairings}});
  return list;
}

void Engine::changedLocked() {
  if (publish_) publish_("status", statusLocked());
}

void Engine::setSessionLocked(const std::string& s) {
  if (s != session_) log_.line(fmt::format("sessão: {} -> {}", session_, s));
  session_ = s;
  // The stream's window, as the real engine shows it while connected (where the system has one).
  if (knobs_.gameWindow) sys::showGameWindow(connectedLocked());
  changedLocked();
}

bool Engine::liveLocked() const {
  return session_ == "connecting" || session_ == "negotiating" || connectedLocked() || session_ == "disconnecting";
}

bool Engine::connectedLocked() const { return session_ == "connected_disarmed" || session_ == "captured"; }

std::unexpected<Failure> Engine::busyLocked(const std::string& method) const {
  return refuse("SESSION_BUSY", fmt::format("{} not possible in state {}", method, session_), "state=" + session_);
}

std::string Engine::firstContextLocked() const { return contexts_.empty() ? "on_foot" : contexts_.front(); }

// ---- session steps ----

std::optional<Failure> Engine::connectFault() const {
  if (!knobs_.connectFail.empty()) return Failure{knobs_.connectFail, "simulated connection failure", ""};
  if (knobs_.connectFailBitrate > 0 && opts_.bitrateKbps == knobs_.connectFailBitrate)
    return Failure{knobs_.connectFailCode,
                   fmt::format("no video from the console at {} kbit/s (simulated)", opts_.bitrateKbps), ""};
  return std::nullopt;
}

void Engine::resolveAttemptLocked(std::optional<Failure> err) {
  if (!attempt_) return;
  attempt_->done = true;
  attempt_->error = std::move(err);
  attempt_.reset();
  cv_.notify_all();
}

// The end of the connection delay: the console answers, asks for its passcode, or fails.
void Engine::connectStepLocked(unsigned long long gen, std::optional<Failure> fault) {
  if (gen != sessionGen_ || session_ == "idle") return;
  if (fault) {
    failSessionLocked(*fault);
    return;
  }
  if (!knobs_.passcode.empty()) {
    passcodeWaiting_ = true;
    log_.line("console pediu o código de acesso");
    resolveAttemptLocked(std::nullopt);
    setSessionLocked("negotiating");
    return;
  }
  becomeConnectedLocked();
}

void Engine::becomeConnectedLocked() {
  passcodeWaiting_ = false;
  capture_ = false;
  offReason_ = "ready";
  context_ = firstContextLocked();
  contextCause_ = "connect";
  resolveAttemptLocked(std::nullopt);
  feedback_.setLive(true);
  if (consoleId_ == kXboxId && !opts_.logFile.empty()) {
    if (auto* f = sys::openAppend(marvane::platform::joinPath(marvane::platform::dirName(opts_.logFile),
                                                              "xbox-player.log"))) {
      std::fputs((timestamp() + " player simulado: transmissão iniciada\n").c_str(), f);
      std::fclose(f);
    }
  }
  setSessionLocked("connected_disarmed");
}

void Engine::failSessionLocked(const Failure& f) {
  log_.say(fmt::format("conexão falhou: {}: {}", f.code, f.message));
  lastError_ = f;
  capture_ = false;
  passcodeWaiting_ = false;
  offReason_.clear();
  resolveAttemptLocked(f);
  feedback_.setLive(false);
  setSessionLocked("failed");
}

void Engine::endSessionLocked() {
  ++sessionGen_;
  resolveAttemptLocked(Failure{"SESSION_REJECTED", "connection cancelled by disconnect", ""});
  if (liveLocked() && session_ != "disconnecting") {
    capture_ = false;
    setSessionLocked("disconnecting");
  }
  consoleId_.clear();
  capture_ = false;
  offReason_.clear();
  passcodeWaiting_ = false;
  lastError_.reset();
  pending_.reset();
  feedback_.setLive(false);
  setSessionLocked("idle");
}

void Engine::directive(const std::string& line) {
  auto space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
  std::lock_guard lock(mu_);
  if (verb == "@state") {
    feedbackState_ = arg.empty() || arg == "-" ? Json(nullptr) : Json(arg);
  } else if (verb == "@context" && !arg.empty()) {
    context_ = arg;
    contextCause_ = "feedback";
  } else if (verb == "@control_off" && !arg.empty()) {
    if (!capture_) return;
    capture_ = false;
    offReason_ = arg;
    session_ = "connected_disarmed";
  } else {
    log_.line(fmt::format("sinais: linha de roteiro desconhecida: {}", line));
    return;
  }
  log_.line(fmt::format("sinais: {}", line));
  changedLocked();
}

// ---- what survives a restart: pairings and the Xbox login ----

void Engine::loadKept() {
  if (opts_.keepDir().empty()) return;
  auto text = marvane::platform::readFile(marvane::platform::joinPath(opts_.keepDir(), kKeptFile));
  if (!text) return;
  Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return;
  if (auto it = doc.find("pairings"); it != doc.end() && it->is_array())
    for (const auto& p : *it)
      if (p.is_string()) pairings_.push_back(p.get<std::string>());
  if (auto it = doc.find("xbox_gamertag"); it != doc.end() && it->is_string()) {
    gamertag_ = it->get<std::string>();
    xboxState_ = "ready";
    if (knobs_.xboxRestoreMs > 0) {
      // The saved login takes a while to come back, as the real sidecar's does.
      xboxState_ = "refreshing";
      timers_.after(std::chrono::milliseconds(knobs_.xboxRestoreMs), [this] {
        std::lock_guard l(mu_);
        if (xboxState_ != "refreshing") return;
        xboxState_ = "ready";
        log_.line("xbox: login guardado restaurado");
        changedLocked();
      });
    }
  }
}

std::string Engine::runtimeMissing() const {
  if (opts_.backend != "xbox") return {};
  if (knobs_.xboxRoot.empty()) return "STRAVO_XBOX_ROOT";
  for (const char* rel : {"node", "packages/transport-xbox-sidecar/live/host.mjs",
                          "packages/transport-xbox-sidecar/dist/index.html"}) {
    std::string path = marvane::platform::joinPath(knobs_.xboxRoot, rel);
    if (!marvane::platform::fileExists(path)) return path;
  }
  return {};
}

void Engine::saveKeptLocked() {
  if (opts_.keepDir().empty()) return;
  Json doc = {{"pairings", pairings_},
              {"xbox_gamertag", xboxState_ == "ready" ? Json(gamertag_) : Json(nullptr)}};
  auto dir = opts_.keepDir();
  if (auto st = marvane::platform::mkdirAll(dir); !st) {
    log_.line(fmt::format("não consegui criar {}: {}", dir, st.error().text()));
    return;
  }
  if (auto st = marvane::platform::writeFileAtomic(marvane::platform::joinPath(dir, kKeptFile), doc.dump(2)); !st)
    log_.line(fmt::format("não consegui gravar {}: {}", kKeptFile, st.error().text()));
}

}  // namespace sim
