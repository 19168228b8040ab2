/*
 * Folds engine events and status documents into the hub's state. A status first swaps in the
 * reported situation under mu_, then calls the follow hook, then updates the state together with
 * the Xbox hook in one hub update, and finally stores the raw off reason under mu_ again.
 */
#include "core/status_follower.h"

#include "base/log.h"
#include "base/text.h"
#include "core/profile_apply.h"
#include "core/status_map.h"

namespace marvane {

void StatusFollower::onEvent(const ipc::Event& ev) {
  if (ev.event == "status") {
    applyStatus(ev.data);
  } else if (ev.event == "consoles_found") {
    auto list = decodeConsoles(ev.data);
    // An undecodable console list is dropped, leaving the current list in place.
    if (!list) return;
    hub_.update([&](State& s) { setConsolesIn(s, std::move(*list)); });
  } else if (ev.event == "shutdown") {
    logf("motor avisou encerramento");
  }
}

void StatusFollower::applyStatus(const nlohmann::json& doc) {
  if (auto st = decodeStatus(doc)) applyStatus(*st);
}

void StatusFollower::applyStatus(const EngineStatus& st) {
  std::string before;
  // Only a status carrying a profile moves the situation; otherwise before stays empty.
  if (st.hasProfile) {
    {
      std::lock_guard lock(mu_);
      before = std::exchange(lastSituation_, st.context);
    }
    if (before != st.context)
      logf("situação: {} -> {} (motivo {}, sinal dos gatilhos {})", quote(before), quote(st.context), st.contextCause,
           quote(st.feedbackState));
  }
  if (follow_) follow_(st, before);
  std::string reason;
  std::string xboxLine;
  hub_.update([&](State& s) {
    applyStatusTo(s, st, xboxPlatform().load(), &reason);
    if (xbox_) xboxLine = xbox_(s, st);
  });
  if (!xboxLine.empty()) logf("{}", xboxLine);
  // Stored after the hub update, so for a moment rawOffReason can lag behind the state document.
  std::lock_guard lock(mu_);
  rawOffReason_ = std::move(reason);
}

std::string StatusFollower::lastSituation() {
  std::lock_guard lock(mu_);
  return lastSituation_;
}

std::string StatusFollower::rawOffReason() {
  std::lock_guard lock(mu_);
  return rawOffReason_;
}

bool StatusFollower::isLive() {
  bool live = false;
  hub_.read([&](const State& s) { live = s.session.state == "connected" && s.control.on; });
  return live;
}

}  // namespace marvane
