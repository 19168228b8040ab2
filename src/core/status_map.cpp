/*
 * Translates engine status values into the words and fields the state document shows. mapSession
 * folds engine session names into five interface states. applyStatusTo uses the mapped state to
 * decide which fields survive: the console id and situation only when not idle, the error only
 * when idle or error.
 */
#include "core/status_map.h"

#include <map>

#include "core/engine_errors.h"

namespace marvane {

std::string mapSession(const std::string& engineSession) {
  if (engineSession == "failed") return "error";
  if (engineSession == "captured" || engineSession == "degraded" || engineSession == "connected_disarmed")
    return "connected";
  if (engineSession == "connecting" || engineSession == "negotiating" || engineSession == "switching_mode")
    return "connecting";
  if (engineSession == "reconnecting") return "reconnecting";
  // Any name not listed, such as "discovering", maps to idle.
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
  // An unknown code passes through unchanged, so it is shown as its raw code.
  return it == table.end() ? reason : it->second;
}

void setConsolesIn(State& s, std::vector<Console> list) {
  if (s.platform == "xbox" && s.xbox.auth == "ready")
    for (auto& c : list)
      if (c.kind == "xbox") c.paired = true;
  s.consoles = std::move(list);
}

void applyStatusTo(State& s, const EngineStatus& st, bool xbox, std::string* rawReason) {
  const std::string mapped = mapSession(st.session);
  s.session.state = mapped;
  // An idle session never keeps a console id, even if the engine reports one.
  if (st.consoleId && mapped != "idle") s.session.consoleId = *st.consoleId;
  else s.session.consoleId.reset();
  s.session.error.reset();
  // The error is cleared on every status and set again only while the mapped state is error or
  // idle.
  if (st.lastError && (mapped == "error" || mapped == "idle")) s.session.error = toApi(Error(*st.lastError), xbox).message;
  s.session.needsPasscode = st.passcodeState == "waiting";
  s.control.on = st.capture == "on";
  // The raw reason is empty whenever control is on, even if the engine still sends a reason.
  if (rawReason) *rawReason = !s.control.on && st.offReason ? *st.offReason : std::string();
  if (s.control.on || !st.offReason) s.control.offReason.reset();
  else s.control.offReason = offReasonText(*st.offReason);
  if (!st.context.empty() && mapped != "idle") s.context = st.context;
  else s.context.reset();
  // searching is only set to true here; any other session value leaves it as it was.
  if (st.session == "discovering") s.searching = true;
}

}  // namespace marvane
