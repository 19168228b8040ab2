// The engine's status document mapped onto the state document, and the engine's events.
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/text.h"
#include "core/engine_errors.h"
#include "core/profile_apply.h"
#include "core/real.h"
#include "core/status_map.h"
#include "ipc/frame.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

std::string mapSession(const std::string& engineSession) {
  if (engineSession == "failed") return "error";
  if (engineSession == "captured" || engineSession == "degraded" || engineSession == "connected_disarmed")
    return "connected";
  if (engineSession == "connecting" || engineSession == "negotiating" || engineSession == "switching_mode")
    return "connecting";
  if (engineSession == "reconnecting") return "reconnecting";
  return "idle";
}

std::string offReasonText(const std::string& reason) {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"ready", "Pronto. Aperte F10 ou clique em Ligar controle."},
      {"hotkey", "Você pausou o controle (F10)."},
      {"client", "Controle pausado pelo aplicativo."},
      {"focus_lost", "A janela do jogo perdeu o foco."},
      {"system_window", "Uma janela do Windows apareceu por cima."},
      {"emergency_hotkey", "Parada de emergência."},
      {"connection_lost", "A conexão com o console caiu."},
      {"device_lost", "O mouse ou o teclado foi desconectado."},
      {"mode_switch", "Troca de modo."},
      {"profile_change", "Troca de perfil."},
      {"session_locked", "O Windows foi bloqueado."},
      {"error", "Ocorreu um erro."},
  };
  auto it = table.find(reason);
  return it == table.end() ? reason : it->second;
}

namespace {

std::string textAt(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void applyStatusTo(State& s, const json& doc, bool xbox, std::string* rawReason) {
  const std::string mapped = mapSession(textAt(doc, "session"));
  s.session.state = mapped;
  auto console = doc.find("console");
  if (console != doc.end() && console->is_object() && mapped != "idle") s.session.console_id = textAt(*console, "id");
  else s.session.console_id.reset();
  s.session.error.reset();
  if (auto le = doc.find("last_error"); le != doc.end() && le->is_object() && (mapped == "error" || mapped == "idle"))
    s.session.error = toAPI(Error(ipc::decodeEngineError(*le)), xbox).message;
  auto pass = doc.find("console_passcode");
  s.session.needs_passcode = pass != doc.end() && textAt(*pass, "state") == "waiting";
  s.control.on = textAt(doc, "capture") == "on";
  auto off = doc.find("control_off");
  bool hasOff = off != doc.end() && off->is_object();
  if (rawReason) *rawReason = !s.control.on && hasOff ? textAt(*off, "reason") : std::string();
  if (s.control.on || !hasOff) s.control.off_reason.reset();
  else s.control.off_reason = offReasonText(textAt(*off, "reason"));
  std::string context;
  if (auto p = doc.find("profile"); p != doc.end() && p->is_object()) context = textAt(*p, "context");
  if (!context.empty() && mapped != "idle") s.context = context;
  else s.context.reset();
  if (textAt(doc, "session") == "discovering") s.searching = true;
}

void Real::applyStatus(const std::string& bytes) {
  json doc = json::parse(bytes, nullptr, false);
  if (!doc.is_object()) return;
  if (auto p = doc.find("profile"); p != doc.end()) {
    std::string now = p->is_object() ? textAt(*p, "context") : std::string();
    std::string before;
    {
      std::lock_guard lock(fbMu_);
      before = lastSituation_;
      lastSituation_ = now;
    }
    if (before != now) {
      std::string cause = p->is_object() && p->contains("context_cause") ? (*p)["context_cause"].dump() : "null";
      std::string signal;
      if (auto fs = doc.find("feedback_state"); fs != doc.end() && fs->is_string()) signal = fs->get<std::string>();
      logf("situação: {} -> {} (motivo {}, sinal dos gatilhos {})", quote(before), quote(now), cause, quote(signal));
    }
  }
  std::string reason;
  hub_.Update([&](State& s) { applyStatusTo(s, doc, xboxPlatform().load(), &reason); });
  std::lock_guard lock(reasonMu_);
  rawOffReason_ = reason;
}

void Real::onEvent(const ipc::Event& ev) {
  if (ev.event == "status") {
    applyStatus(ev.data);
  } else if (ev.event == "consoles_found") {
    json d = json::parse(ev.data, nullptr, false);
    if (!d.is_object() || !d.contains("consoles") || !d["consoles"].is_array()) return;
    std::vector<Console> list;
    for (const auto& c : d["consoles"]) {
      if (!c.is_object()) continue;
      Console k;
      k.id = textAt(c, "id");
      k.name = textAt(c, "name");
      k.ip = textAt(c, "ip");
      k.kind = textAt(c, "kind");
      k.power = textAt(c, "power").empty() ? "unknown" : textAt(c, "power");
      if (auto p = c.find("paired"); p != c.end() && p->is_boolean()) k.paired = p->get<bool>();
      list.push_back(std::move(k));
    }
    hub_.Update([&](State& s) { s.consoles = std::move(list); });
  } else if (ev.event == "shutdown") {
    logf("motor avisou encerramento");
  }
}

void Real::refresh() {
  auto cli = client();
  if (!cli) return;
  if (auto r = cli->Call("get_status", std::nullopt, 5s)) applyStatus(*r);
}

bool Real::isLive() {
  bool live = false;
  hub_.Read([&](const State& s) { live = s.session.state == "connected" && s.control.on; });
  return live;
}

std::string Real::rawOffReason() {
  std::lock_guard lock(reasonMu_);
  return rawOffReason_;
}

}  // namespace marvane
