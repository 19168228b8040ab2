#include "core/cheat_control.h"

#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/window.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kGtaProfile = "tovra-gta-vi-ps5";

Error engineStopped() { return errf(502, "ENGINE_UNAVAILABLE", "O motor parou. Tente de novo."); }

}  // namespace

CheatControl::CheatControl(Hub& hub, std::string dataDir, CheatDeps deps)
    : hub_(hub), prefsPath_(platform::joinPath(dataDir, "trapacas.json")), deps_(std::move(deps)) {
  if (!deps_.focus)
    deps_.focus = [](int pid) {
      platform::allowForeground(pid);
      platform::focusProcess(pid);
    };
}

bool CheatControl::engineUp() {
  if (!deps_.enginePid || deps_.enginePid() == 0) return false;
  return !deps_.engineConnected || deps_.engineConnected();
}

cheats::Prefs CheatControl::prefs() { return cheats::loadPrefs(prefsPath_); }

void CheatControl::setSlow(bool slow) {
  cheats::Prefs p = prefs();
  if (auto st = cheats::savePrefs(prefsPath_, slow, p.timing); !st)
    logf("trapaças: não consegui gravar {}: {}", prefsPath_, st.error().text());
}

std::pair<bool, std::string> CheatControl::check() {
  if (!engineUp()) return {false, "O motor não está rodando."};
  std::string state;
  OptText profile;
  hub_.read([&](const State& s) {
    state = s.session.state;
    profile = s.profile.id;
  });
  if (state != "connected") return {false, "Conecte ao console antes de usar as trapaças."};
  if (profile && !profile->empty() && *profile != kGtaProfile)
    return {false, "As trapaças são do GTA VI: escolha o perfil do GTA VI."};
  if (!cheats::enginePadOk(deps_.enginePath ? deps_.enginePath() : std::string()))
    return {false, "As trapaças precisam do motor Marvane: ligue \"Imagem aprimorada\" nas Preferências."};
  return {true, ""};
}

bool CheatControl::open() {
  cheats::cheatMenuOpen().store(true);
  bool on = false;
  hub_.read([&](const State& s) { on = s.control.on; });
  if (on) {
    if (auto r = deps_.call("release_capture", std::nullopt, 3s); !r)
      logf("trapaças: release_capture: {}", r.error().text());
    if (deps_.refresh) deps_.refresh();
  }
  return on;
}

void CheatControl::close(bool wasOn) {
  // With no engine left there is no capture to give back, and a request would start a new engine.
  const int pid = wasOn && deps_.enginePid ? deps_.enginePid() : 0;
  if (pid != 0) {
    deps_.focus(pid);
    Status last;
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto r = deps_.call("arm_capture", json::object(), 5s);
      if (r) {
        last = {};
        break;
      }
      last = fail(r.error());
      if (attempt < 2) {
        std::this_thread::sleep_for(retryWait);
        deps_.focus(pid);
      }
    }
    if (!last) logf("trapaças: não consegui religar o controle: {}", last.error().text());
  }
  if (wasOn && deps_.refresh) deps_.refresh();
  cheats::cheatMenuOpen().store(false);
}

Status CheatControl::play(std::stop_token st, const std::string& cheatId, std::function<void(int, int)> progress) {
  const cheats::Cheat* cheat = cheats::findCheat(cheatId);
  if (!cheat) return fail(errf(400, "BAD_REQUEST", "Trapaça desconhecida."));
  if (auto [allowed, reason] = check(); !allowed) return fail(errf(409, "CHEATS_UNAVAILABLE", reason));
  if (!engineUp()) return fail(engineStopped());

  const cheats::Prefs p = prefs();
  const cheats::Timing timing = p.timing ? cheats::clean(*p.timing)
                                : p.slow  ? cheats::kSlowTiming
                                          : cheats::kNormalTiming;
  const auto frames = cheats::build(timing, *cheat);
  logf("trapaças: enviando {} ({} passos, {}, toque {} ms, pausa {} ms)", quote(cheat->name), frames.size(),
       formatDuration(cheats::totalDuration(frames)), timing.tapMs, timing.gapMs);

  // A stopped engine ends the sequence: a request now would start a fresh engine instead.
  auto send = [&](const std::vector<std::string>& buttons, std::chrono::milliseconds hold) -> Status {
    if (!engineUp()) return fail(engineStopped());
    auto r = deps_.call("mrv_set_pad", json{{"buttons", buttons}, {"timeout_ms", hold.count()}}, 2s);
    if (!r) return fail(r.error());
    return {};
  };
  Status result = cheats::play(st, frames, send, deps_.clock, progress);
  if (!result)
    logf("trapaças: {} parou: {}", quote(cheat->name), result.error().text());
  else
    logf("trapaças: {} enviada", quote(cheat->name));
  return result;
}

}  // namespace marvane
