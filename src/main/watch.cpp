#include "main/watch.h"

#include <thread>

#include "base/log.h"
#include "engine/monitors.h"
#include "platform/display.h"

namespace marvane {

bool PresenceWatch::step(bool present, bool idle, Clock::time_point now) {
  if (present) {
    seen = true;
    absentSince.reset();
    return false;
  }
  if (!seen || (needIdle && !idle)) {
    absentSince.reset();
    return false;
  }
  if (!absentSince) {
    absentSince = now;
    return false;
  }
  return now - *absentSince > grace;
}

bool interfacePresent(const Hub& hub) {
  return hub.subscribers() > 0 || hub.seenWithin(std::chrono::seconds(6));
}

bool sessionIdle(const Hub& hub) {
  bool idle = false;
  hub.read([&](const State& s) { idle = s.session.state == "idle" || s.session.state == "error"; });
  return idle;
}

namespace {
void watchLoop(TaskGroup& tasks, Hub& hub, PresenceWatch w, std::function<void()> action) {
  tasks.run("presença da interface", [&hub, w, action = std::move(action)](std::stop_token st) mutable {
    while (sleepFor(st, std::chrono::seconds(2))) {
      if (w.step(interfacePresent(hub), sessionIdle(hub), Clock::now())) {
        action();
        return;
      }
    }
  });
}
}  // namespace

void watchUi(TaskGroup& tasks, Hub& hub, std::function<void()> quit) {
  watchLoop(tasks, hub, PresenceWatch{std::chrono::seconds(20), true, false, std::nullopt}, std::move(quit));
}

void watchUiClose(TaskGroup& tasks, Hub& hub, std::function<void()> notice) {
  watchLoop(tasks, hub, PresenceWatch{std::chrono::seconds(4), false, false, std::nullopt}, std::move(notice));
}

void startPoller(TaskGroup& tasks, Hub& hub, bool demo) {
  tasks.run("monitores e decodificador", [&hub, demo](std::stop_token st) {
    std::string lastLogged;
    do {
      if (!demo) {
        auto list = engine::monitors();
        hub.update([&](State& s) { s.monitors = std::move(list); });
      }
      auto [installed, known] = platform::hevcInstalled();
      if (known) {
        hub.update([&](State& s) { s.app.hevc = installed; });
        std::string text = installed ? "true" : "false";
        if (text != lastLogged) {
          logf("decodificador H.265 instalado: {}", text);
          lastLogged = text;
        }
      }
    } while (sleepFor(st, std::chrono::seconds(20)));
  });
}

}  // namespace marvane
