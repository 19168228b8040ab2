/*
 * Keeps the Xbox half of the state document in step with the engine and carries out the Xbox
 * actions: switching the console family, finding or downloading the runtime folder, the
 * device-code sign-in, sign-out and the console search. checkXboxRuntime writes the runtime fields
 * of the document. ensureXboxRuntime builds on it, and signIn and xboxReady call it before they
 * talk to the engine. A missing runtime starts startXboxDownload, whose task checks again when the
 * download ends and may restart the engine. signIn raises gen_ and hands over to waitForCode,
 * which polls through the refresh hook and returns quietly once a newer attempt, a platform switch
 * or destruction makes its generation stale. memo_ carries sign-in progress from one engine report
 * to the next.
 */
#include "core/xbox.h"

#include <fmt/format.h>

#include "base/fs_path.h"
#include "base/log.h"
#include "base/text.h"
#include "core/profile_apply.h"
#include "core/xbox_runtime.h"
#include "platform/files.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Returns an empty string when obj is not an object, the key is absent or its value is not a
// string, so a missing field and an empty one look the same to callers.
std::string textOf(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a present boolean true; a string "true" or the number 1 gives false.
bool flagOf(const json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// The two engine states in which no sign-in runs. The mapping and waitForCode both read them as a
// finished attempt, which may have dropped before showing a code.
bool settled(const std::string& auth) { return auth == "signed_out" || auth == "reauth_required"; }

// With no console list yet there is nothing to mark; consoles of other kinds keep their pairing.
void markXboxConsoles(State& s, bool paired) {
  if (!s.consoles) return;
  for (auto& c : *s.consoles)
    if (c.kind == "xbox") c.paired = paired;
}

const char* kTimeoutText =
    "A Microsoft não mandou o código de login. Confira a internet e tente de novo. Se continuar, o componente do "
    "Xbox (xbox-runtime) pode estar incompleto.";

}  // namespace

// A sign_in that is not an object leaves code and uri empty; a gamertag that is not a string stays
// nullopt, which applyXboxTo reads as no name reported.
std::optional<XboxAuthReport> decodeXboxAuth(const json& report) {
  if (!report.is_object()) return std::nullopt;
  XboxAuthReport r;
  r.state = textOf(report, "state");
  r.saved = flagOf(report, "saved");
  if (auto it = report.find("sign_in"); it != report.end() && it->is_object()) {
    r.code = textOf(*it, "code");
    r.uri = textOf(*it, "uri");
  }
  if (auto it = report.find("gamertag"); it != report.end() && it->is_string()) r.gamertag = it->get<std::string>();
  r.playerEnded = flagOf(report, "player_ended");
  return r;
}

std::string xboxTitleGame(const json& report) { return textOf(report, "game"); }

std::string applyXboxTo(State& s, XboxAuthMemo& memo, const XboxAuthReport& a, const std::string& titleGame) {
  auto& x = s.xbox;
  const std::string prev = x.auth;
  const bool hasCode = !a.code.empty();
  std::string line;
  // Example: state "ready", no code, saved, component running gives "ready/false/true/false". The
  // same key on the next report yields no line, so repeated status polls log only changes.
  std::string key = a.state + "/" + boolText(hasCode) + "/" + boolText(a.saved) + "/" + boolText(a.playerEnded);
  if (key != memo.lastLog) {
    memo.lastLog = key;
    line = fmt::format("xbox: estado do login {} (código na tela {}, login guardado {}, componente fechou {}); antes {}",
                       quote(a.state), boolText(hasCode), boolText(a.saved), boolText(a.playerEnded), quote(prev));
  }

  x.saved = a.saved;
  memo.rawState = a.state;
  // A report without a gamertag keeps the last name only while the login is ready or refreshing.
  if (a.gamertag) x.gamertag = *a.gamertag;
  else if (a.state != "ready" && a.state != "refreshing") x.gamertag.reset();

  // Cleared on every report, so a code disappears as soon as the engine stops sending it.
  x.code.reset();
  x.uri.reset();
  // The branches are tried in order, and a code wins over any state. A settled report that arrives
  // while the document says waiting_code and no sign-in has been seen since markWaiting is
  // ignored, so a stale state cannot undo a fresh request.
  if (hasCode) {
    x.auth = "code";
    x.error.reset();
    memo.signInSeen = true;
    x.code = a.code;
    x.uri = a.uri.empty() ? std::string(kDeviceLoginUri) : a.uri;
  } else if (a.state == "ready") {
    x.auth = "ready";
    x.error.reset();
    memo.signInSeen = false;
  } else if (a.state == "refreshing") {
    if (x.auth != "ready") {
      x.auth = "waiting_code";
      memo.signInSeen = true;
    }
  } else if (settled(a.state) && prev == "waiting_code" && !memo.signInSeen) {
    // The application has just asked and the engine has not started the sign-in yet.
  } else {
    // An error is written only when a sign-in that was seen ends in signed_out. Example: prev
    // "code", signInSeen true, playerEnded false gives the expired-code message.
    if (a.state == "signed_out" && (prev == "waiting_code" || prev == "code") && memo.signInSeen) {
      if (a.playerEnded)
        x.error = "O componente do Xbox fechou durante o login. Tente de novo; se continuar, reinstale a pasta "
                  "xbox-runtime.";
      else if (prev == "code")
        x.error = "O código venceu ou o login foi cancelado. Clique em Entrar para pedir outro código.";
      else
        x.error = "O login da conta Microsoft não terminou. Tente de novo.";
    }
    // Any other state, such as "reauth_required" or "store_unavailable", is copied as the engine
    // names it.
    x.auth = a.state;
    memo.signInSeen = false;
  }
  // Checked after the branches, so this message replaces whatever error they set, even while a
  // code is shown.
  if (a.state == "store_unavailable")
    x.error = "O Windows não deixou guardar o login neste PC. Você vai precisar entrar de novo a cada vez que abrir o "
              "aplicativo.";
  // Xbox consoles are paired exactly when the resulting auth is "ready".
  markXboxConsoles(s, x.auth == "ready");
  if (titleGame.empty()) x.titleGame.reset();
  else x.titleGame = titleGame;
  return line;
}

// Both callbacks capture this, which is why the destructor clears them.
XboxControl::XboxControl(Hub& hub, EngineHost& engine, engine::Options base, XboxHooks hooks)
    : hub_(hub), engine_(engine), base_(std::move(base)), hooks_(std::move(hooks)) {
  // A newer runtime published after an engine update is fetched in the background.
  engine_.source().setRuntimeUpdate([this](const std::string&, const std::string&) { startXboxDownload(); });
  // An empty string tells the engine that no complete runtime was found.
  engine_.setXboxRootFinder([this] { return checkXboxRuntime().value_or(std::string()); });
}

// stopping_ is set under mu_ before the notify, so a thread in wait() cannot miss it. The tasks
// are then joined before the engine callbacks are cleared.
XboxControl::~XboxControl() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  tasks_.stopAll();
  engine_.source().setRuntimeUpdate(nullptr);
  engine_.setXboxRootFinder(nullptr);
}

void XboxControl::setService(engine::PackageService service) {
  std::lock_guard lock(mu_);
  service_ = std::move(service);
}

void XboxControl::setWaits(XboxWaits waits) {
  std::lock_guard lock(mu_);
  waits_ = waits;
}

// Created on first use and returned as a copy, so callers use it without holding mu_.
engine::PackageService XboxControl::service() {
  std::lock_guard lock(mu_);
  if (!service_) service_ = engine::defaultPackageService();
  return *service_;
}

// False once a newer signIn, a cancel or a platform switch has raised gen_, or destruction has
// begun.
bool XboxControl::current(std::uint64_t gen) {
  std::lock_guard lock(mu_);
  return gen_ == gen && !stopping_;
}

// True when span ran out; false when stopping_ became true. The predicate form also absorbs
// spurious wakeups.
bool XboxControl::wait(std::chrono::milliseconds span) {
  std::unique_lock lock(mu_);
  return !stopCv_.wait_for(lock, span, [this] { return stopping_; });
}

void XboxControl::startUp() {
  bool xbox = false;
  hub_.read([&](const State& s) { xbox = s.platform == "xbox"; });
  if (!checkXboxRuntime() && xbox) startXboxDownload();
}

// When nothing is found but the engine executable is known, the document names the folder beside
// it, or, if that folder exists, the first required entry missing inside it. Example: an existing
// folder lacking only the sidecar page reports that page's full path.
std::optional<std::string> XboxControl::checkXboxRuntime() {
  auto exe = engine::locate(base_.engineDir);
  XboxRuntimePlaces places{[](const char* name) { return platform::getenv(name); }, exe ? *exe : std::string(),
                           platform::dirName(platform::executablePath()),
                           engine::installFolder(service(), engine::xboxRuntime())};
  auto found = findXboxRuntime(xboxRuntimeCandidates(places));
  std::string missing = "xbox-runtime";
  if (!found && exe) {
    missing = platform::joinPath(platform::dirName(*exe), "xbox-runtime");
    std::error_code ec;
    if (std::filesystem::is_directory(fsPath(missing), ec))
      missing = pathText(fsPath(missing) / xboxRuntimeMissingEntry(missing));
  }
  hub_.update([&](State& s) {
    s.xbox.runtime = found.has_value();
    if (found) s.xbox.runtimeMissing.reset();
    else s.xbox.runtimeMissing = missing;
  });
  return found;
}

// downloading_ is tested and set under one lock, so a second call while a download runs returns at
// once. A simulated engine never downloads.
void XboxControl::startXboxDownload() {
  if (base_.mock) return;
  {
    std::lock_guard lock(mu_);
    if (downloading_ || stopping_) return;
    downloading_ = true;
  }
  // Showing 0% at once makes ensureXboxRuntime answer "downloading" for the whole download.
  hub_.update([](State& s) {
    s.xbox.download = 0;
    s.xbox.downloadError.reset();
  });
  // Clears the flag at the end of the task, or straight away when the group refuses the task.
  auto finish = [this] {
    std::lock_guard lock(mu_);
    downloading_ = false;
  };
  bool started = tasks_.run("xbox: runtime", [this, finish] {
    logf("xbox: runtime não encontrado neste PC; baixando do servidor");
    // The last callback tells the package fetcher which required entry an unpacked folder lacks
    // (empty when complete).
    auto fetched = engine::fetchPackage(
        service(), engine::xboxRuntime(), [this](int pct) { hub_.update([pct](State& s) { s.xbox.download = pct; }); },
        [](const std::string& folder) { return xboxRuntimeMissingEntry(folder); });
    if (!fetched) {
      logf("xbox: download do runtime falhou: {}", fetched.error().text());
      hub_.update([&](State& s) {
        s.xbox.download.reset();
        s.xbox.downloadError = "Não consegui baixar o componente do Xbox: " + fetched.error().text() +
                               ". Confira a internet e tente de novo.";
      });
    } else {
      logf("xbox: runtime baixado e conferido em {}", *fetched);
      hub_.update([](State& s) { s.xbox.download.reset(); });
      // On Xbox, ensureXboxRuntime checks again and restarts an idle engine that started without
      // the runtime; otherwise only the document's runtime fields are refreshed.
      if (xboxPlatform().load()) {
        if (auto st = ensureXboxRuntime(); !st) logf("xbox: {}", st.error().text());
      } else {
        (void)checkXboxRuntime();
      }
    }
    finish();
  });
  // Undoes the flag and the 0% shown above, so a later call can start a download again.
  if (!started) {
    finish();
    hub_.update([](State& s) { s.xbox.download.reset(); });
  }
}

Status XboxControl::downloadXbox() {
  if (!checkXboxRuntime()) startXboxDownload();
  return {};
}

// The engine is restarted only when a client exists, the found folder differs from the one the
// engine uses and the session is idle or in error, so a live connection is never cut.
Status XboxControl::ensureXboxRuntime() {
  if (auto found = checkXboxRuntime()) {
    std::string state;
    hub_.read([&](const State& s) { state = s.session.state; });
    if (engine_.client() && *found != engine_.xboxRoot() && (state == "idle" || state == "error")) {
      logf("xbox: runtime encontrado em {} depois do início do motor; reiniciando o motor", *found);
      engine_.restartEngine();
    }
    return {};
  }
  std::optional<int> pct;
  hub_.read([&](const State& s) { pct = s.xbox.download; });
  // A shown percentage means a download is running; its value goes into the 409 text.
  if (pct)
    return fail(errf(409, "XBOX_RUNTIME_DOWNLOADING",
                     fmt::format("Baixando o componente do Xbox ({}%). Espere terminar e tente de novo.", *pct)));
  if (base_.mock)
    return fail(errf(409, "XBOX_RUNTIME_MISSING",
                     "Falta o componente do Xbox neste computador. Clique em Baixar o componente do Xbox e tente de "
                     "novo."));
  // Starts the download and still answers 409; the caller retries once it finishes.
  startXboxDownload();
  return fail(errf(409, "XBOX_RUNTIME_DOWNLOADING",
                   "Baixando o componente do Xbox (só na primeira vez). Espere terminar e tente de novo."));
}

// With a simulated engine there is no runtime or account to check.
Status XboxControl::xboxReady() {
  if (base_.mock) return {};
  if (auto st = ensureXboxRuntime(); !st) return st;
  std::string auth;
  hub_.read([&](const State& s) { auth = s.xbox.auth; });
  if (auth != "ready")
    return fail(errf(409, "XBOX_AUTH_REQUIRED", "Entre com a sua conta Microsoft (a mesma do Xbox) antes de continuar."));
  return {};
}

// Refusals come in order: a bad name, then a no-op when the platform is unchanged, then a running
// session, then a shown code. A sign-in still waiting for its code is abandoned instead.
Status XboxControl::setPlatform(const std::string& p) {
  if (p != "ps" && p != "xbox") return fail(errf(400, "BAD_REQUEST", "Console inválido: use ps ou xbox."));
  std::string platform, session, auth;
  hub_.read([&](const State& s) {
    platform = s.platform;
    session = s.session.state;
    auth = s.xbox.auth;
  });
  if (p == platform) return {};
  if (session == "connected" || session == "connecting" || session == "reconnecting")
    return fail(errf(409, "ALREADY_CONNECTED", "Pare a conexão atual antes de trocar de console."));
  if (platform == "xbox" && auth == "code")
    return fail(errf(409, "XBOX_SIGNIN_BUSY",
                     "Termine o login da Microsoft (ou clique em Cancelar) antes de trocar de console."));
  if (platform == "xbox" && auth == "waiting_code") {
    {
      std::lock_guard lock(mu_);
      // waitForCode of that attempt sees a stale generation and returns success without touching
      // the document.
      ++gen_;  // the running sign-in ends quietly
    }
    hub_.update([](State& s) {
      s.xbox.auth = "signed_out";
      s.xbox.code.reset();
      s.xbox.uri.reset();
      s.xbox.error.reset();
    });
  }

  // The console list becomes empty rather than absent, and the sign-in is reset, because the new
  // platform starts with no consoles or account.
  xboxPlatform().store(p == "xbox");
  if (hooks_.clearProfileFallback) hooks_.clearProfileFallback();
  engine_.setBitrateFallback(false);
  // Read before the update, outside the hub callback; without a profile, keys and game settings
  // stay as they were.
  std::optional<ProfileInfo> shown = hooks_.shownProfile ? hooks_.shownProfile() : std::nullopt;
  hub_.update([&](State& s) {
    s.platform = p;
    s.settings.platform = p;
    s.consoles = std::vector<Console>{};
    s.searching = false;
    s.pairing.active = false;
    s.pairing.error.reset();
    s.session.error.reset();
    s.xbox.auth = "signed_out";
    s.xbox.code.reset();
    s.xbox.uri.reset();
    s.xbox.gamertag.reset();
    s.xbox.error.reset();
    if (shown) {
      s.keys = shown->keys;
      s.gameSettings = shown->gameSettings;
      s.profile.name = shown->name;
    }
  });
  if (hooks_.saveSettings) hooks_.saveSettings();
  if (p == "xbox" && !checkXboxRuntime()) startXboxDownload();
  logf("console: trocado para {}; reiniciando o motor", p == "xbox" ? "Xbox" : "PlayStation");
  // The restart runs on this part's task, so the request returns at once.
  tasks_.run("troca de console", [this] { engine_.restartEngine(); });
  return {};
}

// Resetting signInSeen makes applyXboxTo ignore settled reports until the engine shows the sign-in
// under way.
void XboxControl::markWaiting(State& s) {
  s.xbox.auth = "waiting_code";
  s.xbox.code.reset();
  s.xbox.uri.reset();
  s.xbox.error.reset();
  memo_.signInSeen = false;
}

Status XboxControl::signIn(bool cancel) {
  if (!xboxPlatform().load()) return fail(errf(409, "NOT_XBOX", "Escolha o Xbox primeiro."));
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(mu_);
    // Taking a new generation first stops any earlier waitForCode, including for a cancel.
    gen = ++gen_;
  }
  if (cancel) {
    auto r = engine_.call("xbox_sign_in", json{{"cancel", true}}, 10s);
    // The document is reset whatever the engine answered; its error is returned afterwards.
    hub_.update([](State& s) {
      if (s.xbox.auth == "code" || s.xbox.auth == "waiting_code") {
        s.xbox.auth = "signed_out";
        s.xbox.code.reset();
        s.xbox.uri.reset();
      }
    });
    if (hooks_.refresh) hooks_.refresh();
    if (!r) return fail(r.error());
    return {};
  }
  if (!base_.mock)
    if (auto st = ensureXboxRuntime(); !st) return st;

  std::string auth;
  hub_.read([&](const State& s) { auth = s.xbox.auth; });
  XboxWaits w;
  {
    std::lock_guard lock(mu_);
    w = waits_;
  }
  // The stored login is removed before a new code is asked for. A failed removal is only logged,
  // and the short pause follows it.
  if (auth == "reauth_required") {
    // A stored login the service no longer takes is dropped before asking for a new code.
    if (auto r = engine_.call("xbox_sign_out", std::nullopt, 15s); !r)
      logf("xbox: apagar o login guardado: {}", r.error().text());
    wait(w.reauthPause);
  }
  hub_.update([&](State& s) {
    // An account that is already ready stays ready; otherwise the document shows waiting for a
    // code.
    if (s.xbox.auth == "ready") s.xbox.error.reset();
    else markWaiting(s);
  });
  if (auto r = engine_.call("xbox_sign_in", json::object(), 30s); !r) {
    hub_.update([&](State& s) {
      s.xbox.auth = "signed_out";
      // Only an ApiError carries a message fit to show; other failures leave the previous error.
      if (auto* api = r.error().as<ApiError>()) s.xbox.error = api->message;
    });
    return fail(r.error());
  }
  return waitForCode(gen);
}

// Polls the status until a code shows, the login is ready or fails, asking again (twice at most)
// when the request dropped before a code came: the runtime may still have been opening.
Status XboxControl::waitForCode(std::uint64_t gen) {
  XboxWaits w;
  {
    std::lock_guard lock(mu_);
    w = waits_;
  }
  // The deadline restarts with every new request. With the defaults that is 45 s per request and
  // up to two re-requests 4 s apart, about 143 s at most.
  auto requested = Clock::now();
  auto deadline = requested + w.codeDeadline;
  int restarts = 0;
  while (Clock::now() < deadline) {
    if (!current(gen)) return {};
    if (hooks_.refresh) hooks_.refresh();
    std::string auth, raw;
    std::optional<std::string> error;
    bool hasCode = false;
    hub_.read([&](const State& s) {
      auth = s.xbox.auth;
      raw = memo_.rawState;
      error = s.xbox.error;
      hasCode = s.xbox.code && !s.xbox.code->empty();
    });
    // Dropped means no code while the document is settled, or while it still says waiting_code and
    // the engine's raw state has been settled for longer than dropGrace. Example: raw "signed_out"
    // 1 s after the request is not counted; at 3.5 s it is.
    bool dropped = !hasCode && (settled(auth) || (auth == "waiting_code" && settled(raw) &&
                                                  Clock::now() - requested > w.dropGrace));
    if (dropped && restarts < 2) {
      ++restarts;
      logf("xbox: o login caiu em {} sem código (componente ainda abrindo); pedindo de novo em 4 s ({}/2)", quote(raw),
           restarts);
      if (!wait(w.restartWait) || !current(gen)) return {};
      hub_.update([&](State& s) { markWaiting(s); });
      if (auto r = engine_.call("xbox_sign_in", json::object(), 30s); !r) return fail(r.error());
      requested = Clock::now();
      deadline = requested + w.codeDeadline;
      continue;
    }
    if (auth == "waiting_code") {
      if (!wait(w.poll)) return {};
      continue;
    }
    // Only a settled state with an error fails. A shown code, a ready login, or a settled state
    // without an error once the two re-requests are used all return success.
    if (settled(auth) && error) return fail(errf(502, "XBOX_SIGNIN_FAILED", *error));
    return {};
  }
  // At the deadline a stale attempt ends quietly. Otherwise the document shows the timeout, the
  // engine is told to cancel (its answer is ignored) and 504 is returned.
  if (!current(gen)) return {};
  hub_.update([](State& s) {
    if (s.xbox.auth == "waiting_code") s.xbox.auth = "signed_out";
    s.xbox.error = kTimeoutText;
  });
  (void)engine_.call("xbox_sign_in", json{{"cancel", true}}, 5s);
  return fail(errf(504, "XBOX_SIGNIN_TIMEOUT", kTimeoutText));
}

Status XboxControl::signOut() {
  if (!xboxPlatform().load()) return fail(errf(409, "NOT_XBOX", "Escolha o Xbox primeiro."));
  auto r = engine_.call("xbox_sign_out", std::nullopt, 15s);
  const ApiError* api = r ? nullptr : r.error().as<ApiError>();
  // The document is reset only on success; the refresh runs either way.
  const bool ok = r || (api && api->code == "XBOX_AUTH_REQUIRED");  // nobody was signed in
  if (ok)
    hub_.update([](State& s) {
      s.xbox.auth = "signed_out";
      s.xbox.code.reset();
      s.xbox.uri.reset();
      s.xbox.gamertag.reset();
      s.xbox.saved = false;
      markXboxConsoles(s, false);
    });
  if (hooks_.refresh) hooks_.refresh();
  if (!ok) return fail(r.error());
  return {};
}

// Runs inside the hub update, which is what guards memo_.
std::string XboxControl::applyXbox(State& s, const json& auth, const json& title) {
  auto report = decodeXboxAuth(auth);
  if (!report) return {};
  return applyXboxTo(s, memo_, *report, xboxTitleGame(title));
}

Result<json> XboxControl::discoverRetry(Result<json> result, const std::function<Result<json>()>& again) {
  std::chrono::milliseconds pause;
  {
    std::lock_guard lock(mu_);
    pause = waits_.searchRetry;
  }
  // Up to two retries, each after searchRetry. They stop at the first failure that is not an
  // ApiError or does not look like a sign-in still warming up, or when this part is destroyed.
  // Example: DISCOVERY_NONE whose message has no "detail=xbox_" is retried; one with
  // "detail=xbox_remote_off" is not.
  for (int retries = 0; !result && retries < 2;) {
    const ApiError* api = result.error().as<ApiError>();
    if (!api) break;
    bool warming = api->message.find("xbox_signin_restoring") != std::string::npos ||
                   (api->code == "DISCOVERY_NONE" && api->message.find("detail=xbox_") == std::string::npos) ||
                   api->code == "XBOX_AUTH_REQUIRED";
    if (!warming) break;
    ++retries;
    logf("xbox: busca sem resposta ({}); o login ainda pode estar abrindo, buscando de novo em 4 s ({}/2)", api->code,
         retries);
    if (!wait(pause)) break;
    result = again();
  }
  // Two detail markers in the last failure become 409 DISCOVERY_NONE with guidance; every other
  // result is returned unchanged.
  if (!result)
    if (const ApiError* api = result.error().as<ApiError>()) {
      if (api->message.find("xbox_none_on_account") != std::string::npos)
        return fail(errf(409, "DISCOVERY_NONE",
                         "A sua conta Microsoft não tem nenhum Xbox. No Xbox, entre com a mesma conta em que você "
                         "entrou aqui e tente de novo."));
      if (api->message.find("xbox_remote_off") != std::string::npos)
        return fail(errf(409, "DISCOVERY_NONE",
                         "Os Recursos remotos estão desligados no Xbox. No Xbox: Configurações › Dispositivos e "
                         "conexões › Recursos remotos › Habilitar recursos remotos. Depois clique em Procurar de "
                         "novo."));
    }
  return result;
}

}  // namespace marvane
