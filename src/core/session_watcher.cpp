/*
 * Runs one polling loop per game session, at the interval in every. Each pass reads the session,
 * control and TV flags from the hub plus the raw off reason, re-arms capture in TV play after
 * focus loss, mutes or restores the beep, pulls keyboard focus back to the engine process while
 * control is on, then refreshes the status. watching_ allows one loop at a time, and a scope guard
 * restores the beep and clears the flag on each return. The loop ends on stop or after 20 polls in
 * a row with the session idle or in error.
 */
#include "core/session_watcher.h"

#include "base/log.h"
#include "base/tasks.h"
#include "platform/window.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

SessionWatcher::SessionWatcher(Hub& hub, EngineHost& engine, StatusFollower& status, WatcherHooks hooks)
    : hub_(hub), engine_(engine), status_(status), hooks_(std::move(hooks)) {}

void SessionWatcher::refresh() {
  auto cli = engine_.client();
  if (!cli) return;
  if (auto r = cli->call("get_status", std::nullopt, 5s)) status_.applyStatus(*r);
}

void SessionWatcher::autoContext(const std::string& ctx) {
  auto cli = engine_.client();
  if (!cli) return;
  if (auto r = cli->call("set_context", json{{"context", ctx}}, 5s); !r) {
    logf("situação automática: {} recusada ({})", ctx, r.error().text());
    return;
  }
  logf("situação automática: {}", ctx);
  refresh();
}

void SessionWatcher::watch(std::stop_token st) {
  // A second caller sees true and returns at once, without touching the flag the running loop
  // owns.
  if (watching_.exchange(true)) return;
  struct Done {
    SessionWatcher& w;
    ~Done() {
      if (w.hooks_.restoreBeep) w.hooks_.restoreBeep();
      w.watching_ = false;
    }
  } done{*this};
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastRearm{}, lastFocusFix{};
  int rearms = 0, focusFails = 0, idlePolls = 0;
  bool skipSleep = false;
  // The count resets on any other state, so at 330 ms the loop ends about 6.6 s after the session
  // stops.
  while (idlePolls < 20) {
    if (!skipSleep && !sleepFor(st, every)) return;
    if (st.stop_requested()) return;
    skipSleep = false;
    std::string session;
    bool on = false, tv = false;
    hub_.read([&](const State& s) {
      session = s.session.state;
      on = s.control.on;
      tv = s.settings.tvPlay;
    });
    const std::string reason = status_.rawOffReason();
    const auto now = Clock::now();
    // TV play: the picture is on the TV, so a click elsewhere drops capture; take it back.
    if (tv && !on && session == "connected" && !(hooks_.cheatMenuOpen && hooks_.cheatMenuOpen()) &&
        !(hooks_.noticeOnScreen && hooks_.noticeOnScreen()) && now - lastRearm > 800ms &&
        (reason == "focus_lost" || reason == "system_window")) {
      // Re-arming happens at most once every 800 ms and never while the cheat menu or the start
      // notice is up. Only the first five and every thirtieth time are logged.
      lastRearm = now;
      ++rearms;
      if (int pid = engine_.enginePid(); pid > 0) {
        std::string front = platform::foreground().second;
        platform::allowForeground(pid);
        bool armed = engine_.call("arm_capture", json::object(), 5s).has_value();
        platform::focusProcess(pid);
        if (rearms <= 5 || rearms % 30 == 0)
          logf("imagem pelo cabo: o controle caiu ({}; na frente: {}); religado: {} [vez {}]", reason, front, armed,
               rearms);
        refresh();
        // The next pass runs at once, without sleeping and without the beep, focus and idle steps.
        skipSleep = true;
        continue;
      }
    }
    if (session == "idle" || session == "error") {
      if (hooks_.restoreBeep) hooks_.restoreBeep();
    } else if (hooks_.muteBeep) {
      hooks_.muteBeep();
    }
    if (!on) {
      focusFails = 0;
    } else if (now - lastFocusFix > 700ms) {
      if (int pid = engine_.enginePid(); pid > 0) {
        auto [inGame, before] = platform::focusState(pid);
        if (inGame) {
          focusFails = 0;
        } else {
          bool forward = platform::focusProcess(pid);
          auto [nowIn, after] = platform::focusState(pid);
          ++focusFails;
          if (focusFails <= 5 || focusFails % 30 == 0)
            logf("foco: teclado fora do jogo ({}); corrigido: {}/{} (agora {}) [vez {}]", before, forward, nowIn, after,
                 focusFails);
          lastFocusFix = now;
        }
      }
    }
    idlePolls = (session == "idle" || session == "error") ? idlePolls + 1 : 0;
    refresh();
  }
}

}  // namespace marvane
