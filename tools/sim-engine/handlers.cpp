// The engine methods, one function each.
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <thread>

#include "engine.h"
#include "base/text.h"
#include "platform/files.h"

namespace sim {

using Json = nlohmann::json;

namespace {

const char* kHex = "0123456789abcdef";

std::string randomText(const char* alphabet, size_t alphabetSize, size_t n) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(alphabet[rng() % alphabetSize]);
  return out;
}

std::optional<std::string> text(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::unexpected<Failure> missing(const char* method, const char* key) {
  return refuse("INTERNAL", fmt::format("{}: parameter {} missing or of the wrong type", method, key));
}

// A PSN account ID: 8 bytes in base64, eleven characters and "=".
bool validAccountId(const std::string& id) {
  if (id.size() != 12 || id.back() != '=') return false;
  return std::all_of(id.begin(), id.end() - 1,
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '/'; });
}

// "0.5.20" as {0, 5, 20}; nothing unless every part is a decimal number.
std::optional<std::vector<long>> parseVersion(const std::string& v) {
  std::vector<long> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    std::string part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), ::isdigit)) return std::nullopt;
    parts.push_back(std::stol(part));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Negative, zero or positive as a is older, equal or newer than b; missing parts count as 0.
int compareVersions(const std::vector<long>& a, const std::vector<long>& b) {
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    long x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

struct Device {
  const char* id;
  const char* kind;
  bool isVirtual;
};
const Device kDevices[] = {
    {"hid:virtual-mouse-0", "mouse", true},
    {"hid:046d:c08b#1", "mouse", false},
    {"hid:virtual-keyboard-0", "keyboard", true},
    {"hid:04d9:0024#1", "keyboard", false},
};

}  // namespace

const std::map<std::string, Engine::Handler>& Engine::handlers() {
  static const std::map<std::string, Handler> table = {
      {"get_status", &Engine::getStatus},
      {"discover_consoles", &Engine::discoverConsoles},
      {"begin_pairing", &Engine::beginPairing},
      {"complete_pairing", &Engine::completePairing},
      {"forget_pairing", &Engine::forgetPairing},
      {"forget_console", &Engine::forgetConsole},
      {"connect", &Engine::connect},
      {"disconnect", &Engine::disconnect},
      {"arm_capture", &Engine::armCapture},
      {"release_capture", &Engine::releaseCapture},
      {"list_devices", &Engine::listDevices},
      {"select_devices", &Engine::selectDevices},
      {"set_context", &Engine::setContext},
      {"set_player", &Engine::setPlayer},
      {"set_profile", &Engine::setProfile},
      {"submit_console_passcode", &Engine::submitConsolePasscode},
      {"xbox_sign_in", &Engine::xboxSignIn},
      {"xbox_sign_out", &Engine::xboxSignOut},
      {"mrv_set_pad", &Engine::mrvSetPad},
      {"set_ui_prefs", &Engine::setUiPrefs},
  };
  return table;
}

Outcome Engine::call(const std::string& method, const Json& params) {
  auto it = handlers().find(method);
  if (it == handlers().end()) return refuse("PROTOCOL_UNSUPPORTED", fmt::format("unknown method {}", method));
  return (this->*(it->second))(params.is_object() ? params : Json::object());
}

Outcome Engine::getStatus(const Json&) {
  std::lock_guard lock(mu_);
  return statusLocked();
}

// ---- discovery and pairing ----

Outcome Engine::discoverConsoles(const Json& p) {
  int timeout = 4000;
  if (auto it = p.find("timeout_ms"); it != p.end() && it->is_number_integer()) timeout = std::max(0, it->get<int>());
  std::string manual = text(p, "manual_ip").value_or("");
  auto wait = std::chrono::milliseconds(std::min(knobs_.discoverMs, timeout));
  bool xbox = opts_.backend == "xbox";
  bool marked = false;
  {
    std::lock_guard lock(mu_);
    if (xbox) {
      if (auto missing = runtimeMissing(); !missing.empty())
        return refuse("BACKEND_DISABLED", "xbox runtime incomplete: missing " + missing);
      if (xboxState_ == "refreshing")
        return refuse("XBOX_AUTH_REQUIRED", "restoring the saved sign-in (detail=xbox_signin_restoring)",
                      "xbox_signin_restoring");
      if (xboxState_ != "ready")
        return refuse("XBOX_AUTH_REQUIRED", "sign in with a Microsoft account before searching for an Xbox",
                      "xbox_signed_out");
      if (!knobs_.xboxNone.empty()) {
        std::string detail = knobs_.xboxNone == "account" ? "xbox_none_on_account" : "xbox_remote_off";
        return refuse("DISCOVERY_NONE", "no Xbox to stream from (detail=" + detail + ")", detail);
      }
    }
    log_.line(fmt::format("busca de consoles ({} ms{})", timeout, manual.empty() ? "" : ", IP " + manual));
    if (session_ == "idle") {
      marked = true;
      setSessionLocked("discovering");
    }
  }
  std::this_thread::sleep_for(wait);
  std::lock_guard lock(mu_);
  if (marked && session_ == "discovering") setSessionLocked("idle");
  // An address that is not a dotted IPv4 reaches no console.
  bool unreachable = !manual.empty() && !marvane::parseIpv4(manual);
  bool none = !xbox && (unreachable || knobs_.discoverNone == "all" || (knobs_.discoverNone == "broadcast" && manual.empty()));
  if (none)
    return refuse("DISCOVERY_NONE", manual.empty() ? std::string("no console answered the broadcast")
                                                   : fmt::format("no console answered at {}", manual));
  if (!xbox && !manual.empty()) ps5Address_ = manual;
  Json consoles = consolesLocked();
  if (publish_) publish_("consoles_found", {{"consoles", consoles}});
  return Json{{"consoles", consoles}};
}

Outcome Engine::beginPairing(const Json& p) {
  auto console = text(p, "console_id");
  auto account = text(p, "account_id");
  if (!console) return missing("begin_pairing", "console_id");
  std::lock_guard lock(mu_);
  if (opts_.backend == "xbox" || *console == kXboxId)
    return refuse("BACKEND_DISABLED", "PIN pairing is only for PlayStation consoles");
  if (*console != kPs5Id) return refuse("DISCOVERY_NONE", fmt::format("unknown console {}", *console));
  if (session_ != "idle") return busyLocked("begin_pairing");
  if (!account || !validAccountId(*account))
    return refuse("IDENTITY_REQUIRED", "account_id must be the PSN account ID in base64 (12 characters ending in =)");
  pending_ = PendingPairing{"pair-" + randomText(kHex, 16, 8), std::chrono::steady_clock::now()};
  log_.line(fmt::format("pareamento iniciado: {}", pending_->id));
  setSessionLocked("pairing");
  return Json{{"pairing_id", pending_->id}};
}

Outcome Engine::completePairing(const Json& p) {
  auto id = text(p, "pairing_id");
  auto pin = text(p, "pin");
  if (!id) return missing("complete_pairing", "pairing_id");
  if (!pin) return missing("complete_pairing", "pin");
  std::lock_guard lock(mu_);
  // The console keeps a pairing offer open for two minutes.
  if (!pending_ || pending_->id != *id || std::chrono::steady_clock::now() - pending_->at > std::chrono::minutes(2))
    return refuse("PAIRING_EXPIRED", fmt::format("pairing {} is unknown or expired", *id));
  std::string done = pending_->id;
  pending_.reset();
  if (*pin != kPairingPin) {
    // The offer is spent; the session stays in "pairing" until a disconnect, as on a real console.
    log_.line("pareamento recusado: PIN errado");
    return refuse("PAIRING_DECLINED", "the console declined the PIN");
  }
  pairings_.push_back(done);
  saveKeptLocked();
  log_.say(fmt::format("PS5 simulado pareado: {}", done));
  setSessionLocked("idle");
  return Json{{"pairing", {{"pairing_id", done}}}};
}

Outcome Engine::forgetPairing(const Json& p) {
  auto console = text(p, "console_id");
  auto id = text(p, "pairing_id");
  if (!console) return missing("forget_pairing", "console_id");
  if (!id) return missing("forget_pairing", "pairing_id");
  std::lock_guard lock(mu_);
  if (*console == kPs5Id) {
    std::erase(pairings_, *id);
    saveKeptLocked();
  }
  log_.line(fmt::format("pareamento apagado: {} {}", *console, *id));
  return Json::object();
}

Outcome Engine::forgetConsole(const Json& p) {
  auto console = text(p, "console_id");
  if (!console) return missing("forget_console", "console_id");
  std::lock_guard lock(mu_);
  if (*console == kPs5Id) {
    pairings_.clear();
    saveKeptLocked();
  }
  log_.line(fmt::format("console esquecido: {}", *console));
  return Json::object();
}

// ---- session ----

Outcome Engine::connect(const Json& p) {
  auto console = text(p, "console_id");
  if (!console) return missing("connect", "console_id");
  std::string mode = text(p, "play_mode").value_or("pc_play");
  if (mode != "pc_play" && mode != "tv_play")
    return refuse("PROTOCOL_UNSUPPORTED", fmt::format("unknown play_mode {}", mode));
  std::unique_lock lock(mu_);
  if (liveLocked() || session_ == "pairing" || session_ == "discovering") return busyLocked("connect");
  if (*console == kPs5Id) {
    if (opts_.backend == "xbox") return refuse("BACKEND_DISABLED", "engine started for Xbox");
    if (pairings_.empty()) return refuse("AUTH_REJECTED", "this PC is not paired with the console");
  } else if (*console == kXboxId) {
    if (opts_.backend != "xbox") return refuse("BACKEND_DISABLED", "engine started without --backend xbox");
    if (xboxState_ != "ready") return refuse("XBOX_AUTH_REQUIRED", "no Microsoft account signed in");
  } else {
    return refuse("DISCOVERY_NONE", fmt::format("unknown console {}", *console));
  }
  auto fault = connectFault();
  auto gen = ++sessionGen_;
  auto attempt = std::make_shared<Attempt>();
  resolveAttemptLocked(Failure{"SESSION_REJECTED", "replaced by a new connection", ""});
  attempt_ = attempt;
  consoleId_ = *console;
  capture_ = false;
  offReason_.clear();
  lastError_.reset();
  passcodeWaiting_ = false;
  log_.say(fmt::format("conectando a {} ({}, player {}, taxa {})", *console, mode,
                       text(p, "player").value_or("-"),
                       opts_.bitrateKbps ? std::to_string(opts_.bitrateKbps) + " kbit/s" : "automática"));
  setSessionLocked("connecting");
  auto total = std::chrono::milliseconds(knobs_.connectMs);
  timers_.after(total / 2, [this, gen] {
    std::lock_guard l(mu_);
    if (gen == sessionGen_ && session_ == "connecting") setSessionLocked("negotiating");
  });
  timers_.after(total, [this, gen, fault] {
    std::lock_guard l(mu_);
    connectStepLocked(gen, fault);
  });
  cv_.wait(lock, [&] { return attempt->done; });
  if (attempt->error) return std::unexpected(*attempt->error);
  return Json::object();
}

Outcome Engine::submitConsolePasscode(const Json& p) {
  auto pin = text(p, "pin");
  if (!pin) return missing("submit_console_passcode", "pin");
  std::lock_guard lock(mu_);
  if (!passcodeWaiting_) return busyLocked("submit_console_passcode");
  if (*pin != knobs_.passcode) return refuse("CONSOLE_PASSCODE_INCORRECT", "wrong passcode");
  passcodeWaiting_ = false;
  log_.line("código de acesso aceito");
  changedLocked();
  auto gen = sessionGen_;
  timers_.after(std::chrono::milliseconds(knobs_.connectMs / 2), [this, gen] {
    std::lock_guard l(mu_);
    if (gen == sessionGen_ && session_ == "negotiating") becomeConnectedLocked();
  });
  return Json::object();
}

Outcome Engine::disconnect(const Json&) {
  std::lock_guard lock(mu_);
  if (session_ != "idle") log_.say("desconectando");
  endSessionLocked();
  return Json::object();
}

Outcome Engine::armCapture(const Json& p) {
  std::lock_guard lock(mu_);
  if (!connectedLocked() || passcodeWaiting_) return busyLocked("arm_capture");
  if (auto it = p.find("fullscreen"); it != p.end() && it->is_boolean())
    log_.line(fmt::format("player: tela cheia {}", it->get<bool>()));
  if (capture_) return Json::object();
  capture_ = true;
  offReason_.clear();
  log_.line("controle ligado");
  setSessionLocked("captured");
  return Json::object();
}

Outcome Engine::releaseCapture(const Json&) {
  std::lock_guard lock(mu_);
  if (!capture_) return Json::object();
  capture_ = false;
  offReason_ = "client";
  log_.line("controle desligado pelo aplicativo");
  setSessionLocked("connected_disarmed");
  return Json::object();
}

Outcome Engine::setContext(const Json& p) {
  auto ctx = text(p, "context");
  if (!ctx || ctx->empty()) return missing("set_context", "context");
  std::lock_guard lock(mu_);
  if (!contexts_.empty() && std::find(contexts_.begin(), contexts_.end(), *ctx) == contexts_.end())
    return refuse("PROFILE_INVALID", fmt::format("context {} is not in profile {}", *ctx, profileId_));
  log_.line(fmt::format("situação: {} -> {} (usuário)", context_, *ctx));
  context_ = *ctx;
  contextCause_ = "user";
  changedLocked();
  return Json::object();
}

Outcome Engine::setProfile(const Json& p) {
  auto path = text(p, "path");
  if (!path) return missing("set_profile", "path");
  auto bytes = marvane::platform::readFile(*path);
  if (!bytes) return refuse("PROFILE_INVALID", fmt::format("cannot read the profile: {}", bytes.error().text()));
  Json doc = Json::parse(*bytes, nullptr, false);
  if (doc.is_discarded()) return refuse("PROFILE_INVALID", "the profile is not valid JSON");
  if (!doc.is_object()) return refuse("PROFILE_INVALID", "the profile is not a JSON object");
  if (auto it = doc.find("minimum_engine_version"); it != doc.end()) {
    auto wanted = it->is_string() ? parseVersion(it->get<std::string>()) : std::nullopt;
    if (!wanted) return refuse("PROFILE_INVALID", "minimum_engine_version is not a dotted version");
    auto own = parseVersion(knobs_.version).value_or(std::vector<long>{0});
    if (compareVersions(*wanted, own) > 0)
      return refuse("PROFILE_INVALID", fmt::format("the profile needs engine {} or newer (this is {})",
                                                   it->get<std::string>(), knobs_.version));
  }
  std::vector<std::string> contexts;
  if (auto it = doc.find("contexts"); it != doc.end() && it->is_array())
    for (const auto& c : *it)
      if (c.is_string() && !c.get<std::string>().empty()) contexts.push_back(c.get<std::string>());
  std::string id = text(doc, "profile_id").value_or("");

  std::lock_guard lock(mu_);
  if (capture_) return refuse("PROFILE_CONFLICT", "release capture before changing the profile");
  profileId_ = id;
  contexts_ = contexts;
  if (!contexts_.empty() && std::find(contexts_.begin(), contexts_.end(), context_) == contexts_.end()) {
    context_ = contexts_.front();
    contextCause_ = "profile";
  }
  log_.say(fmt::format("perfil aceito: {} ({} situações)", id.empty() ? "(sem id)" : id, contexts_.size()));
  changedLocked();
  return Json::object();
}

// ---- devices, player and overlay ----

Outcome Engine::listDevices(const Json&) {
  Json list = Json::array();
  for (const auto& d : kDevices) list.push_back({{"id", d.id}, {"kind", d.kind}, {"virtual", d.isVirtual}});
  return Json{{"devices", list}};
}

Outcome Engine::selectDevices(const Json& p) {
  auto pick = [&](const char* kind) -> std::expected<std::optional<std::string>, Failure> {
    auto it = p.find(kind);
    if (it == p.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(Failure{"INTERNAL", fmt::format("select_devices: {} is not text", kind), ""});
    std::string id = it->get<std::string>();
    if (id == std::string("all:") + kind) return id;
    for (const auto& d : kDevices)
      if (id == d.id && std::string(d.kind) == kind) return id;
    return std::unexpected(Failure{"INPUT_DEVICE_REMOVED", fmt::format("no {} with id {}", kind, id), ""});
  };
  auto mouse = pick("mouse");
  if (!mouse) return std::unexpected(mouse.error());
  auto keyboard = pick("keyboard");
  if (!keyboard) return std::unexpected(keyboard.error());
  std::optional<int> dpi;
  if (auto it = p.find("dpi"); it != p.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int>() < 100 || it->get<int>() > 32000)
      return refuse("INTERNAL", "select_devices: dpi must be a whole number from 100 to 32000");
    dpi = it->get<int>();
  }
  std::lock_guard lock(mu_);
  if (*mouse) mouse_ = **mouse;
  if (*keyboard) keyboard_ = **keyboard;
  if (dpi) dpi_ = *dpi;
  log_.line(fmt::format("dispositivos: mouse {}, teclado {}, dpi {}", mouse_.dump(), keyboard_.dump(), dpi_));
  changedLocked();
  return Json::object();
}

Outcome Engine::setPlayer(const Json& p) {
  auto it = p.find("fullscreen");
  if (it == p.end() || !it->is_boolean()) return missing("set_player", "fullscreen");
  log_.line(fmt::format("player: tela cheia {}", it->get<bool>()));
  return Json::object();
}

Outcome Engine::setUiPrefs(const Json& p) {
  std::lock_guard lock(mu_);
  uiPrefs_.update(p);
  log_.line(fmt::format("preferências de tela: {}", uiPrefs_.dump()));
  return Json::object();
}

Outcome Engine::mrvSetPad(const Json& p) {
  auto it = p.find("buttons");
  if (it == p.end() || !it->is_array()) return missing("mrv_set_pad", "buttons");
  std::string buttons;
  for (const auto& b : *it) {
    if (!b.is_string()) return missing("mrv_set_pad", "buttons");
    buttons += (buttons.empty() ? "" : "+") + b.get<std::string>();
  }
  int timeout = 0;
  if (auto t = p.find("timeout_ms"); t != p.end() && t->is_number_integer()) timeout = t->get<int>();
  std::lock_guard lock(mu_);
  // Buttons are pressed only in a session; a release (no buttons) is always fine.
  if (!buttons.empty() && !connectedLocked()) return busyLocked("mrv_set_pad");
  log_.line(fmt::format("controle virtual: [{}] por até {} ms", buttons, timeout));
  inputCsv_.append(fmt::format("{},{},{}", engineMs(), buttons, timeout));
  return Json::object();
}

// ---- Xbox sign-in ----

Outcome Engine::xboxSignIn(const Json& p) {
  bool cancel = false;
  if (auto it = p.find("cancel"); it != p.end() && it->is_boolean()) cancel = it->get<bool>();
  std::lock_guard lock(mu_);
  if (auto missing = runtimeMissing(); !missing.empty())
    return refuse("BACKEND_DISABLED", "xbox runtime incomplete: missing " + missing);
  ++signInGen_;
  if (cancel) {
    if (xboxState_ == "device_code" || (xboxState_ == "refreshing" && gamertag_.empty())) {
      xboxState_ = "signed_out";
      xboxCode_.clear();
      log_.line("xbox: login cancelado");
      changedLocked();
    }
    return Json::object();
  }
  if (xboxState_ == "ready") return Json::object();
  if (++signInRequests_ <= knobs_.signinDrops || knobs_.signinSilent) {
    // The sidecar opens; a dropped request then falls back to "signed_out" without a code, a silent
    // one never shows a code.
    xboxState_ = "refreshing";
    xboxCode_.clear();
    log_.line(knobs_.signinSilent ? "xbox: login aberto, sem código" : "xbox: login aberto; vai cair sem código");
    changedLocked();
    if (!knobs_.signinSilent) {
      auto gen = signInGen_;
      timers_.after(std::chrono::milliseconds(knobs_.signinDropMs), [this, gen] {
        std::lock_guard l(mu_);
        if (gen != signInGen_ || xboxState_ != "refreshing") return;
        xboxState_ = "signed_out";
        log_.line("xbox: login caiu sem código");
        changedLocked();
      });
    }
    return Json::object();
  }
  static const char kCodeChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  xboxCode_ = randomText(kCodeChars, sizeof kCodeChars - 1, 8);
  xboxState_ = "device_code";
  log_.line("xbox: código de login na tela");
  changedLocked();
  if (knobs_.signinMs > 0) {
    auto gen = signInGen_;
    timers_.after(std::chrono::milliseconds(knobs_.signinMs), [this, gen] {
      std::lock_guard l(mu_);
      if (gen != signInGen_ || xboxState_ != "device_code") return;
      xboxState_ = "ready";
      xboxCode_.clear();
      gamertag_ = kGamertag;
      saveKeptLocked();
      log_.say(fmt::format("xbox: conta conectada ({})", gamertag_));
      changedLocked();
    });
  }
  return Json::object();
}

Outcome Engine::xboxSignOut(const Json&) {
  std::lock_guard lock(mu_);
  ++signInGen_;
  if (xboxState_ == "signed_out") return refuse("XBOX_AUTH_REQUIRED", "no Microsoft account is signed in");
  if (consoleId_ == kXboxId && session_ != "idle") endSessionLocked();
  xboxState_ = "signed_out";
  xboxCode_.clear();
  gamertag_.clear();
  saveKeptLocked();
  log_.say("xbox: conta desconectada");
  changedLocked();
  return Json::object();
}

}  // namespace sim
