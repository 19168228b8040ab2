/*
 * Turns an accepted settings change into immediate effects on the engine and the session. react
 * takes one snapshot of the session state, control flag and console id, then compares old and next
 * group by group. The finish file is written at once. The window move, the profile re-apply, the
 * delayed engine start and the reconnection run on tasks_, which the destructor stops before the
 * members go away. autoReconnect uses two atomic flags so that overlapping triggers fold into one
 * running loop.
 */
#include "core/settings_reactions.h"

#include "base/log.h"
#include "base/text.h"
#include "core/profile_apply.h"
#include "engine/launch.h"
#include "platform/files.h"
#include "platform/window.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

// Sensitivity, DPI, monitor, full screen and the finish options are left out here because react
// applies them live.
bool needsEngineRestart(const Settings& a, const Settings& b) {
  return a.resolution != b.resolution || a.fps != b.fps || a.latency != b.latency || a.frameGen != b.frameGen ||
         a.frameGenX != b.frameGenX || a.bitrate != b.bitrate || a.color10 != b.color10 ||
         a.enhancedEngine != b.enhancedEngine || a.tvPlay != b.tvPlay;
}

SettingsReactions::SettingsReactions(Hub& hub, EngineHost& engine, ProfileApplier& applier, SessionControl& session,
                                     std::string dataDir)
    : hub_(hub), engine_(engine), applier_(applier), session_(session), dataDir_(std::move(dataDir)) {}

SettingsReactions::~SettingsReactions() { tasks_.stopAll(); }

void SettingsReactions::react(const Settings& old, const Settings& next) {
  bool idle = true, controlOn = false;
  std::string console;
  hub_.read([&](const State& s) {
    // A failed session counts as idle too, so it takes the engine-restart path rather than a
    // reconnection.
    idle = s.session.state == "idle" || s.session.state == "error";
    controlOn = s.control.on;
    console = s.session.consoleId.value_or("");
  });

  // The running engine reads the finish file by itself.
  if (old.sharpness != next.sharpness || old.shadowLift != next.shadowLift || old.superBudget != next.superBudget ||
      old.aa != next.aa) {
    const std::string path = platform::joinPath(platform::joinPath(dataDir_, "state"), "acabamento.txt");
    // If the state folder cannot be created, the write is skipped and only the error is logged.
    Status st = platform::mkdirAll(platform::joinPath(dataDir_, "state"));
    if (st) st = engine::writeFinishFile(path, next.sharpness, next.shadowLift, next.superBudget, next.aa);
    if (st)
      logf("ajustes ao vivo: nitidez {}, clarear sombras {}, super-resolução {} ms, serrilhado {}", next.sharpness,
           next.shadowLift, next.superBudget, quote(next.aa));
    else
      logf("ajustes ao vivo: {}", st.error().text());
  }

  // The task also gives up when the engine has no process (pid 0 or below) or the monitor id is
  // empty.
  if (old.monitor != next.monitor && !idle) {
    tasks_.run("janela no monitor", [this, monitor = next.monitor] {
      int pid = engine_.enginePid();
      if (pid <= 0 || monitor.empty()) return;
      auto [found, err] = platform::moveToMonitor(pid, monitor);
      logf("monitor do jogo {}: janela encontrada={} erro={}", monitor, found, err.empty() ? "<nil>" : err);
    });
  }

  auto cli = engine_.client();
  // Without an engine client nothing below runs, not even the restart for start options.
  if (!cli) return;
  // Engine errors below are ignored: the record is stored and applies at the next start anyway.
  const int dpiOld = engineDpi(old), dpiNew = engineDpi(next);
  // With control on the order is release_capture, then select_devices with the new DPI, then
  // arm_capture.
  if (dpiOld != dpiNew) {
    if (controlOn) (void)cli->call("release_capture", std::nullopt, 5s);
    (void)cli->call("select_devices", json{{"dpi", dpiNew}}, 5s);
    if (controlOn) (void)cli->call("arm_capture", json::object(), 10s);
    logf("sensibilidade: DPI {}, {}% -> DPI informado ao motor {}", next.dpi, next.sens, dpiNew);
    tasks_.run("estado do motor", [this] { session_.refresh(); });
  }
  // Comparing profileSensFactor as well as aimSens means a change to any input of that factor
  // re-applies the profile; cli is captured by value into the task.
  if ((old.aimSens != next.aimSens || profileSensFactor(old) != profileSensFactor(next)) && !idle) {
    tasks_.run("sensibilidade de mira", [this, cli, controlOn] {
      if (controlOn) (void)cli->call("release_capture", std::nullopt, 5s);
      if (auto st = applier_.apply(); !st) logf("sensibilidade de mira: {}", st.error().text());
      if (controlOn) (void)cli->call("arm_capture", json::object(), 10s);
      session_.refresh();
    });
  }
  if (old.fullscreen != next.fullscreen && !idle) (void)cli->call("set_player", json{{"fullscreen", next.fullscreen}}, 5s);
  // A non-idle session with a known console reconnects; an idle one stops the engine now and
  // starts it after restartDelay; a non-idle session without a console id gets neither.
  if (needsEngineRestart(old, next)) {
    if (!idle && !console.empty()) {
      tasks_.run("reconexão", [this, console](std::stop_token st) { autoReconnect(st, console); });
    } else if (idle) {
      engine_.stopEngine();
      tasks_.run("reinício do motor", [this](std::stop_token st) {
        // A false return from sleepFor ends the task without starting the engine.
        if (!sleepFor(st, restartDelay)) return;
        if (auto s = engine_.ensureEngine(); !s) logf("reinício do motor: {}", s.error().text());
      });
    }
  }
}

void SettingsReactions::autoReconnect(std::stop_token st, const std::string& console) {
  // The first caller sets the flag and runs the loop; a later caller only raises again_, so
  // changes during a reconnection add one further round, not one each.
  if (reconnecting_.exchange(true)) {
    again_ = true;  // the running reconnection goes round once more
    return;
  }
  auto once = [&] {
    // Cleared before the wait, so a change arriving during this attempt sets it again and earns
    // another round.
    again_ = false;
    if (!sleepFor(st, reconnectDelay)) return false;
    logf("ajuste mudou com o jogo aberto: reconectando para aplicar");
    (void)session_.stop();
    engine_.restartEngine();
    if (auto s = session_.play(console); !s) {
      logf("reconexão para aplicar o ajuste: {}", s.error().text());
      return false;
    }
    return true;
  };
  for (;;) {
    bool ok = once();
    while (ok && again_.load()) ok = once();
    reconnecting_ = false;
    // A change that came between the last look at the flag and the line above is not lost.
    if (!ok || !again_.load() || reconnecting_.exchange(true)) return;
  }
}

}  // namespace marvane
