/*
 * Pairs a console with the engine and forgets one, through engine requests, and mirrors the
 * outcome into the hub's state. A pairing first checks its inputs and marks itself active. It then
 * readies the engine and rediscovers the console to learn its existing pairing ids, begins and
 * completes the pairing, and forgets every older id. Each failure after the start clears the
 * active flag and stores the API error's message for display.
 */
#include "core/pairing.h"

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "core/engine_messages.h"
#include "core/status_map.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// True only for the engine's SESSION_BUSY error whose message says an action is not possible in
// the current state. pair() answers that with one retry after readying the engine again.
bool stuckState(const Error& e) {
  auto* api = e.as<ApiError>();
  return api && api->code == "SESSION_BUSY" && api->message.find("not possible in state") != std::string::npos;
}

// Session states in which the user must disconnect first. Any state not listed here or handled in
// preparePairing goes straight to discovery.
bool isLiveSession(const std::string& s) {
  static constexpr std::string_view kLive[] = {"captured",     "degraded",       "connecting",        "negotiating",
                                               "reconnecting", "switching_mode", "connected_disarmed"};
  return std::ranges::find(kLive, s) != std::end(kLive);
}

bool eightDigits(const std::string& s) {
  return s.size() == 8 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A failed get_status gives the empty string, which matches no state in preparePairing, so
// discovery runs directly.
std::string Pairing::engineSession() {
  auto st = engine_.call("get_status", std::nullopt, 5s);
  return st ? statusSession(*st) : std::string();
}

// Does nothing while the console list is unset; every entry with the id is updated.
void Pairing::setPaired(const std::string& consoleId, bool paired) {
  hub_.update([&](State& s) {
    if (!s.consoles) return;
    for (auto& c : *s.consoles)
      if (c.id == consoleId) c.paired = paired;
  });
}

Result<std::vector<std::string>> Pairing::preparePairing(const std::string& consoleId) {
  std::string session = engineSession();
  // Failed, pairing and disconnecting sessions are cleared with a disconnect. Its result is
  // ignored and discovery is tried anyway.
  if (session == "failed" || session == "pairing" || session == "disconnecting")
    (void)engine_.call("disconnect", std::nullopt, 15s);
  else if (isLiveSession(session))
    return fail(errf(409, "SESSION_BUSY", "Desconecte do console antes de parear."));

  // The console's known address, if any, is passed to discovery as manual_ip.
  std::string ip;
  hub_.update([&](State& s) {
    if (s.consoles)
      for (const auto& c : *s.consoles)
        if (c.id == consoleId) ip = c.ip;
    s.searching = true;
  });
  json params{{"timeout_ms", 4000}};
  if (!ip.empty()) params["manual_ip"] = ip;
  auto found = engine_.call("discover_consoles", params, 40s);
  // searching is cleared whether discovery succeeded or not.
  hub_.update([](State& s) { s.searching = false; });
  if (!found) {
    auto* api = found.error().as<ApiError>();
    if (api && api->code == "DISCOVERY_NONE")
      return fail(errf(409, "DISCOVERY_NONE",
                       "O PS5 não respondeu. Confira se ele terminou de ligar e está na mesma rede, e tente de novo."));
    return fail(found.error());
  }
  // The discovered list replaces the hub's list even when the console sought is missing from it.
  if (auto list = decodeConsoles(*found)) hub_.update([&](State& s) { setConsolesIn(s, std::move(*list)); });

  // The pairings of this console in the engine's own record.
  if (auto ids = consolePairingIds(*found, consoleId)) return *ids;
  // Reached when discovery answered but the reply held no pairing ids for this console.
  return fail(errf(409, "DISCOVERY_NONE",
                   "Este PS5 não respondeu na busca. Confira se ele terminou de ligar e está na mesma rede, ou clique "
                   "em Escolher outro PS5."));
}

Status Pairing::pair(const std::string& consoleId, const std::string& accountId, const std::string& pin) {
  bool xbox = false;
  hub_.read([&](const State& s) { xbox = s.platform == "xbox"; });
  if (xbox)
    return fail(errf(400, "XBOX_NO_PAIRING", "O Xbox não usa código de pareamento: entre com a sua conta Microsoft."));
  // Dashes and whitespace are dropped, so "1234-5678" becomes "12345678" before the eight-digit
  // check.
  std::string digits;
  for (char c : pin)
    if (c != '-' && c != ' ' && c != '\t' && c != '\n' && c != '\r') digits += c;
  std::string account(trimSpace(accountId));
  if (consoleId.empty()) return fail(errf(400, "BAD_REQUEST", "Escolha um console."));
  if (account.empty() || account.size() > 64)
    return fail(errf(400, "BAD_REQUEST", "Informe o ID da conta PSN (12 caracteres, termina com =)."));
  if (!eightDigits(digits)) return fail(errf(400, "BAD_REQUEST", "O código do PS5 tem 8 números."));

  // From here every return goes through failed() or the success update below, so active does not
  // stay set.
  hub_.update([](State& s) {
    s.pairing.active = true;
    s.pairing.error.reset();
  });
  // For an error that is not an ApiError, the message stays empty after the reset above.
  auto failed = [&](const Error& e) -> Status {
    hub_.update([&](State& s) {
      s.pairing.active = false;
      if (auto* api = e.as<ApiError>()) s.pairing.error = api->message;
    });
    return fail(e);
  };

  auto old = preparePairing(consoleId);
  if (!old) return failed(old.error());
  const json begin{{"console_id", consoleId}, {"account_id", account}};
  auto started = engine_.call("begin_pairing", begin, 40s);
  // Only one retry. A stuck-state refusal readies the engine again and, if that succeeds, its
  // fresh ids replace the old ones. A second refusal is returned as the failure.
  if (!started && stuckState(started.error())) {
    if (auto again = preparePairing(consoleId)) {
      old = std::move(again);
      started = engine_.call("begin_pairing", begin, 40s);
    }
  }
  if (!started) return failed(started.error());

  auto done = engine_.call("complete_pairing", json{{"pairing_id", beginPairingId(*started)}, {"pin", digits}}, 60s);
  if (!done) {
    // A failed completion that leaves the engine in the pairing state is disconnected, so the
    // engine does not stay there.
    if (engineSession() == "pairing") (void)engine_.call("disconnect", std::nullopt, 15s);
    return failed(done.error());
  }

  // Only the new pairing remains.
  const std::string fresh = completedPairingId(*done);
  // With no new id in the reply, nothing is forgotten. A failure to forget an old id is logged and
  // does not fail the pairing.
  if (!fresh.empty())
    for (const auto& id : *old) {
      if (id == fresh) continue;
      if (auto r = engine_.call("forget_pairing", json{{"console_id", consoleId}, {"pairing_id", id}}, 10s); !r)
        logf("pareamento: não deu para apagar o pareamento antigo {}: {}", id, r.error().text());
    }
  hub_.update([&](State& s) {
    s.pairing.active = false;
    s.pairing.error.reset();
  });
  setPaired(consoleId, true);
  return {};
}

Status Pairing::forget(const std::string& consoleId) {
  // The id is checked only for emptiness; the engine judges whether it exists.
  if (consoleId.empty()) return fail(errf(400, "BAD_REQUEST", "Escolha um console."));
  if (auto r = engine_.call("forget_console", json{{"console_id", consoleId}}, 10s); !r) return fail(r.error());
  setPaired(consoleId, false);
  return {};
}

}  // namespace marvane
