/*
 * Drives a console session through the engine. play checks the console id and the hub's session
 * state, applies the profile, chooses input devices, marks the session "connecting" and calls
 * connect; on PlayStation it retries once after restarting the engine at the automatic bit rate.
 * After a successful connect, a task on tasks_ waits for the hub to report "connected", places the
 * game window, shows the start notice and only then arms capture. The smaller actions each send
 * one engine request, and most refresh the status afterwards so the hub follows the engine. All
 * shared state goes through the hub's read and update callbacks.
 */
#include "core/session_control.h"

#include "base/log.h"
#include "base/text.h"
#include "core/engine_errors.h"
#include "core/profile_apply.h"
#include "platform/window.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// An ApiError's own message is preferred because it is the text stored as the session error; any
// other error falls back to its full text.
std::string messageOf(const Error& err) {
  if (const ApiError* e = err.as<ApiError>()) return e->message;
  return err.text();
}

// States in which play answers 409; "idle", "error" or any other string lets a new connection
// start.
bool activeState(const std::string& s) { return s == "connected" || s == "connecting" || s == "reconnecting"; }

}  // namespace

SessionControl::SessionControl(Hub& hub, EngineHost& engine, StatusFollower& status, ProfileApplier& applier,
                               ProfileKeeper& profiles, SessionHooks hooks)
    : hub_(hub), engine_(engine), status_(status), applier_(applier), profiles_(profiles), hooks_(std::move(hooks)) {}

// Stopping the tasks first matters because the arming task and the notice watcher capture this and
// use the other members.
SessionControl::~SessionControl() { tasks_.stopAll(); }

// Copies the state under the hub's read so callers on other threads get one consistent value.
std::string SessionControl::sessionState() {
  std::string st;
  hub_.read([&](const State& s) { st = s.session.state; });
  return st;
}

// Goes through client() rather than engine_.call, so no engine is started just to read status; a
// failed get_status leaves the hub's previous status in place.
void SessionControl::refresh() {
  auto cli = engine_.client();
  if (!cli) return;
  if (auto r = cli->call("get_status", std::nullopt, 5s)) status_.applyStatus(*r);
}

Status SessionControl::play(const std::string& consoleId) { return playOnce(consoleId, false); }

// retried is true only on the recursive call, which limits play to one bit-rate retry.
Status SessionControl::playOnce(const std::string& consoleId, bool retried) {
  if (consoleId.empty()) return fail(errf(400, "BAD_REQUEST", "Escolha um console."));
  // Read once so the readiness hook, the retry decision and the notice all use the same platform.
  const bool xbox = xboxPlatform().load();
  if (xbox && hooks_.xboxReady)
    if (auto st = hooks_.xboxReady(); !st) return st;
  Settings settings;
  std::string state;
  hub_.read([&](const State& s) {
    settings = s.settings;
    state = s.session.state;
  });
  if (activeState(state))
    return fail(errf(409, "ALREADY_CONNECTED",
                     "Já existe uma conexão com o console. Clique em Parar antes de conectar de novo."));
  // The profile is sent before devices and connect; if applying fails, play returns without
  // touching the session state.
  if (auto st = applier_.apply(); !st) return st;
  ensureDevices();

  // Example: with tvPlay off and the "player-visibility" feature, the request is {"console_id":
  // id, "play_mode": "pc_play", "player": "window"}.
  json params{{"console_id", consoleId}, {"play_mode", "pc_play"}};
  if (settings.tvPlay) {
    params["play_mode"] = "tv_play";
    logf("modo imagem pelo cabo (TV Play): o PC só envia os comandos");
  } else if (engine_.hasFeature("player-visibility")) {
    params["player"] = "window";
  }
  // The session is marked before the long connect call and its previous error cleared, so a second
  // play now gets 409 and the interface sees the attempt.
  hub_.update([&](State& s) {
    s.session.state = "connecting";
    s.session.consoleId = consoleId;
    s.session.error.reset();
  });
  auto r = engine_.call("connect", params, 150s);
  if (!r) {
    // One retry at the engine's automatic rate after a failed high fixed rate on PlayStation.
    if (xbox || retried || engine_.bitrateFallback() || settings.bitrate <= 50000) {
      const std::string message = messageOf(r.error());
      hub_.update([&](State& s) {
        // Only "connecting" becomes "error", so a state the status or stop already changed is
        // kept; the message is stored either way.
        if (s.session.state == "connecting") s.session.state = "error";
        s.session.error = message;
      });
      return fail(r.error());
    }
    logf("conexão falhou com {} kbit/s ({}); reiniciando o motor na taxa automática", settings.bitrate,
         r.error().text());
    // The fallback mark is set before the restart and stays set, so this branch is not taken
    // again.
    engine_.setBitrateFallback(true);
    engine_.restartEngine();
    return playOnce(consoleId, true);
  }
  // Refreshing here lets the arming task's hub polling see "connected" as early as possible.
  refresh();
  if (hooks_.onConnected) hooks_.onConnected();
  // fullscreen and tvPlay are taken by value from this attempt's settings snapshot, so later
  // settings changes do not affect it.
  tasks_.run("armar a captura",
             [this, f = settings.fullscreen, tv = settings.tvPlay](std::stop_token st) { armWhenReady(st, f, tv); });
  return {};
}

// Polls the hub every armPoll for at most armFor (by default 200 ms and 150 s, so about 750
// polls). It gives up without arming when control is already on, the session is idle or in error,
// time runs out or the task is stopped.
void SessionControl::armWhenReady(std::stop_token st, bool fullscreen, bool tv) {
  auto until = std::chrono::steady_clock::now() + armFor;
  for (;;) {
    bool on = false;
    std::string state;
    hub_.read([&](const State& s) {
      on = s.control.on;
      state = s.session.state;
    });
    if (on || state == "idle" || state == "error") return;
    if (state == "connected") break;
    if (std::chrono::steady_clock::now() >= until || !sleepFor(st, armPoll)) return;
  }
  json params = json::object();
  // In TV play the picture is on the TV, so neither a fullscreen flag nor window placement is sent
  // and params stays an empty object.
  if (!tv) {
    params["fullscreen"] = fullscreen;
    placeOnMonitor(st, 5s);
  }
  // Capture is armed only after the user confirmed the notice while the session was still
  // connected.
  if (st.stop_requested() || !showStartNotice()) return;
  auto r = engine_.call("arm_capture", params, 15s);
  // Refreshed whether arming worked or not, so the hub shows the engine's real capture state.
  refresh();
  if (!r) {
    logf("arm_capture: {}", r.error().text());
    if (const ApiError* e = r.error().as<ApiError>()) {
      const std::string message = e->message;
      hub_.update([&](State& s) {
        // The reason is written only while control is off, so it never overrides a capture that
        // came on meanwhile; errors that are not ApiError are only logged.
        if (!s.control.on) s.control.offReason = message;
      });
    }
  }
}

// Does nothing without a chosen monitor or an engine process. Otherwise it retries every 250 ms
// until the window moves, the timeout passes (about 20 tries for 5 s) or the task stops, then logs
// the last result.
void SessionControl::placeOnMonitor(std::stop_token st, std::chrono::milliseconds timeout) {
  std::string monitor;
  hub_.read([&](const State& s) { monitor = s.settings.monitor; });
  const int pid = engine_.enginePid();
  if (monitor.empty() || pid <= 0) return;
  auto until = std::chrono::steady_clock::now() + timeout;
  std::pair<bool, std::string> placed;
  for (;;) {
    placed = platform::moveToMonitor(pid, monitor);
    if (placed.first || std::chrono::steady_clock::now() >= until || !sleepFor(st, 250ms)) break;
  }
  logf("monitor do jogo {}: janela encontrada={} erro={}", monitor, placed.first,
       placed.second.empty() ? "<nil>" : placed.second);
}

// Without the hook, the notice counts as confirmed and noticeOnScreen_ is never set. While it is
// set, automatic re-arming holds off.
bool SessionControl::showStartNotice() {
  if (!hooks_.startNotice) return true;
  noticeOnScreen_ = true;
  HudInfo info = hudInfo();
  bool tv = false;
  hub_.read([&](const State& s) { tv = s.settings.tvPlay; });
  // The watcher task gets a copy of cancel; copies of a std::stop_source share one stop state, so
  // either side can end the other.
  std::stop_source cancel;
  // The notice goes away by itself as soon as the session is no longer connected.
  tasks_.run("aviso: vigia da sessão", [this, cancel](std::stop_token st) mutable {
    // Checks every 300 ms and cancels the notice once the session leaves "connected"; it also ends
    // when cancel is requested or its own task is stopped.
    while (!cancel.stop_requested() && sleepFor(st, 300ms))
      if (sessionState() != "connected") cancel.request_stop();
  });
  logf("aviso de início de jogo na tela");
  // The process id is 0 in TV play because the game window is not on this PC.
  bool confirmed = hooks_.startNotice(info.profile, tv ? 0 : info.pid, xboxPlatform().load(), cancel.get_token());
  logf("aviso de início de jogo: confirmado={}", confirmed);
  cancel.request_stop();  // ends the watcher
  noticeOnScreen_ = false;
  // The session is checked again because a cancelled notice can return while the connection has
  // dropped.
  return confirmed && sessionState() == "connected";
}

// Sends arm_capture or release_capture directly, without the notice, and refreshes even on failure
// so the hub shows what the engine really did.
Status SessionControl::control(bool on) {
  auto r = on ? engine_.call("arm_capture", json::object(), 15s) : engine_.call("release_capture", std::nullopt, 10s);
  refresh();
  if (!r) return fail(r.error());
  return {};
}

Status SessionControl::context(const std::string& name) {
  // A name must be 1 to 32 bytes long.
  if (name.empty() || name.size() > 32) return fail(errf(400, "BAD_REQUEST", "Situação inválida."));
  auto r = engine_.call("set_context", json{{"context", name}}, 10s);
  refresh();
  if (!r) return fail(r.error());
  return {};
}

Status SessionControl::passcode(const std::string& pin) {
  // Exactly four ASCII digits: "1234" passes, "123" and "12a4" fail. No refresh follows this
  // request.
  if (pin.size() != 4 || !allBytes(pin, isAsciiDigit))
    return fail(errf(400, "BAD_REQUEST", "O código de acesso tem 4 números."));
  auto r = engine_.call("submit_console_passcode", json{{"pin", pin}}, 30s);
  if (!r) return fail(r.error());
  return {};
}

Status SessionControl::stop() {
  auto cli = engine_.client();
  // Uses client() so that stop with no running engine succeeds without starting one.
  if (!cli) return {};  // nothing to stop, and no engine is started for it
  auto r = cli->call("disconnect", std::nullopt, 15s);
  refresh();
  // Error mapping depends on the platform flag passed to toApi.
  if (!r) return fail(toApi(r.error(), xboxPlatform().load()));
  return {};
}

// Static so it can also be sent to a freshly started engine. Without the "ui-prefs" feature it
// succeeds without sending anything; on turns the chip to "always" and tips to "normal", off turns
// both to "off".
Status SessionControl::sendHud(ipc::Client& cli, bool uiPrefs, bool on) {
  if (!uiPrefs) return {};
  json p = {{"chip", {{"mode", on ? "always" : "off"}, {"anchor", "top_left"}, {"scale", 100}}},
            {"tips", {{"level", on ? "normal" : "off"}}},
            {"locale", "pt-BR"}};
  if (auto r = cli.call("set_ui_prefs", p, 5s); !r) return fail(toApi(r.error(), xboxPlatform().load()));
  return {};
}

void SessionControl::hideControlBox(ipc::Client& cli, bool controlBox) {
  // A failure here is only logged; nothing is returned to the caller.
  if (!controlBox) return;
  if (auto r = cli.call("set_ui_prefs", json{{"control_box", "hidden"}}, 5s); !r)
    logf("set_ui_prefs control_box: {}", r.error().text());
}

Status SessionControl::hud(bool on) {
  // The hub and the saved settings change first, so the choice persists even when no engine runs;
  // it is sent only when a client exists.
  hub_.update([&](State& s) { s.hud.on = on; });
  if (hooks_.saveSettings) hooks_.saveSettings();
  if (auto cli = engine_.client()) return sendHud(*cli, engine_.hasFeature("ui-prefs"), on);
  return {};
}

HudInfo SessionControl::hudInfo() {
  HudInfo info;
  info.situation = status_.lastSituation();
  // The applier's fallback profile wins; otherwise the effective document of the profile in use is
  // taken; with neither, profile stays empty.
  if (auto fb = applier_.fallback()) {
    info.profile = *fb;
  } else if (auto inUse = profiles_.inUse()) {
    info.profile = profiles_.store().effective(inUse->id);
  }
  // The overlay is shown only while the pad is not hidden and the session is connected.
  hub_.read([&](const State& s) { info.show = !s.settings.padHidden && s.session.state == "connected"; });
  info.pid = engine_.enginePid();
  return info;
}

// Flips pad_hidden through the interface's settings path so validation and saving apply; without
// the hook nothing changes. The log reports the new state, so a pad that was shown logs
// "escondido".
void SessionControl::togglePad() {
  bool hidden = false;
  hub_.read([&](const State& s) { hidden = s.settings.padHidden; });
  if (!hooks_.setSettings) return;
  if (auto st = hooks_.setSettings(RawFields{{"pad_hidden", !hidden}}); !st) {
    logf("HUD do controle: {}", st.error().text());
    return;
  }
  logf("HUD do controle: {} (End)", hidden ? "mostrando" : "escondido");
}

// The DPI is added only when it lies in 100 to 32000. With the "all-input-devices" feature it
// first asks for every mouse and keyboard; when that is refused or unavailable, it picks one real
// device of each kind the engine has not already selected. A failed list or status request ends it
// silently.
void SessionControl::ensureDevices() {
  Settings settings;
  hub_.read([&](const State& s) { settings = s.settings; });
  const int dpi = engineDpi(settings);
  const bool sendDpi = dpi >= 100 && dpi <= 32000;
  if (engine_.hasFeature("all-input-devices")) {
    json p{{"mouse", "all:mouse"}, {"keyboard", "all:keyboard"}};
    if (sendDpi) p["dpi"] = dpi;
    auto r = engine_.call("select_devices", p, 5s);
    if (r) {
      logf("dispositivos: usando todos os teclados e mouses");
      return;
    }
    logf("select_devices (todos): {}; escolhendo um de cada", r.error().text());
  }
  auto list = engine_.call("list_devices", std::nullopt, 5s);
  if (!list) return;
  auto status = engine_.call("get_status", std::nullopt, 5s);
  if (!status) return;
  // A kind counts as selected when the status holds a non-empty string under devices.<kind>.
  auto selected = [&](const char* kind) {
    if (!status->is_object()) return false;
    auto d = status->find("devices");
    if (d == status->end() || !d->is_object()) return false;
    auto k = d->find(kind);
    return k != d->end() && k->is_string() && !k->get<std::string>().empty();
  };
  // Returns the id of the first non-virtual device of that kind in the engine's list order, or
  // empty when there is none.
  auto firstReal = [&](const char* kind) -> std::string {
    if (!list->is_object()) return {};
    auto devs = list->find("devices");
    if (devs == list->end() || !devs->is_array()) return {};
    for (const auto& d : *devs) {
      if (!d.is_object() || d.value("kind", json()) != kind || d.value("virtual", false)) continue;
      if (auto id = d.find("id"); id != d.end() && id->is_string()) return id->get<std::string>();
    }
    return {};
  };
  json p = json::object();
  if (!selected("mouse"))
    if (auto id = firstReal("mouse"); !id.empty()) p["mouse"] = id;
  if (!selected("keyboard"))
    if (auto id = firstReal("keyboard"); !id.empty()) p["keyboard"] = id;
  // When both kinds are already selected or no real device was found, no request is sent.
  if (p.empty()) return;
  if (sendDpi) p["dpi"] = dpi;
  if (auto r = engine_.call("select_devices", p, 5s); !r) logf("select_devices: {}", r.error().text());
}

}  // namespace marvane
