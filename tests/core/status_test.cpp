/*
 * Tests how engine reports become document state. mapSession folds engine session names into the
 * document's few states. applyStatusTo copies a decoded status into State and returns the raw
 * control-off reason. toApi turns engine and local errors into HTTP-style API errors.
 * StatusFollower writes console lists from "consoles_found" events into a Hub.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/engine_errors.h"
#include "core/engine_messages.h"
#include "core/status_follower.h"
#include "core/status_map.h"

using namespace marvane;
using nlohmann::json;

TEST(Status, SessionTable) {
  // Any name missing from the table, including the empty string, maps to "idle".
  struct Case { const char* engine; const char* state; } cases[] = {
      {"failed", "error"}, {"captured", "connected"}, {"degraded", "connected"}, {"connected_disarmed", "connected"},
      {"connecting", "connecting"}, {"negotiating", "connecting"}, {"switching_mode", "connecting"},
      {"reconnecting", "reconnecting"}, {"idle", "idle"}, {"pairing", "idle"}, {"", "idle"}, {"whatever", "idle"},
  };
  for (const auto& c : cases) EXPECT_EQ(mapSession(c.engine), c.state) << c.engine;
}

namespace {
// Decodes the JSON first and stops this helper if decoding fails, then calls the library overload
// with the decoded status; the tests below reuse one State so each call sees the effects of the
// one before.
void applyStatusTo(State& s, const json& doc, bool xbox, std::string* raw) {
  auto st = decodeStatus(doc);
  ASSERT_TRUE(st);
  marvane::applyStatusTo(s, *st, xbox, raw);
}
}  // namespace

TEST(Status, MappingExamples) {
  State s;
  std::string raw;
  // Under "captured" control is on and offReason stays empty, even though a control_off reason is
  // present; the raw reason is not passed out either.
  applyStatusTo(s, json::parse(R"({"session":"captured","capture":"on","console":{"id":"c1"},
                                   "profile":{"context":"driving"},"control_off":{"reason":"hotkey"}})"),
                false, &raw);
  EXPECT_EQ(s.session.state, "connected");
  EXPECT_TRUE(s.control.on);
  EXPECT_FALSE(s.control.offReason);
  EXPECT_EQ(raw, "");
  EXPECT_EQ(s.session.consoleId, "c1");
  EXPECT_EQ(s.context, "driving");

  // A known reason is replaced by its message, and the engine's own word is passed out through
  // raw.
  applyStatusTo(s, json::parse(R"({"session":"connected_disarmed","capture":"off","control_off":{"reason":"focus_lost"}})"),
                false, &raw);
  EXPECT_EQ(s.control.offReason, "A janela do jogo perdeu o foco.");
  EXPECT_EQ(raw, "focus_lost");
  EXPECT_FALSE(s.context);  // no profile: cleared
  // A reason with no message is shown as sent.
  applyStatusTo(s, json::parse(R"({"session":"captured","control_off":{"reason":"alien_reason"}})"), false, &raw);
  EXPECT_EQ(s.control.offReason, "alien_reason");

  json err = json::parse(R"({"code":"NETWORK_TIMEOUT","message":"sem resposta"})");
  // last_error is ignored while the session is only connecting and is taken up only under
  // "failed".
  applyStatusTo(s, json{{"session", "connecting"}, {"last_error", err}}, false, &raw);
  EXPECT_FALSE(s.session.error);
  applyStatusTo(s, json{{"session", "failed"}, {"last_error", err}}, false, &raw);
  // The message is the mapped text for the code followed by the engine's message in parentheses.
  EXPECT_EQ(s.session.error,
            "O console não respondeu. Confira a rede e se o PS5 está ligado ou em modo repouso. (sem resposta)");

  // Under "idle" the console id and context are cleared even though the report supplies them,
  // while a waiting passcode sets needsPasscode.
  applyStatusTo(s, json::parse(R"({"session":"idle","console":{"id":"c1"},"profile":{"context":"on_foot"},
                                   "console_passcode":{"state":"waiting"}})"), false, &raw);
  EXPECT_FALSE(s.session.consoleId);
  EXPECT_FALSE(s.context);
  EXPECT_TRUE(s.session.needsPasscode);
  s.searching = false;
  // "discovering" is not in the session table, yet it turns searching on.
  applyStatusTo(s, json{{"session", "discovering"}}, false, &raw);
  EXPECT_TRUE(s.searching);
  applyStatusTo(s, json{{"session", "idle"}}, false, &raw);
  EXPECT_TRUE(s.searching);  // never set false here
}

namespace {
// Wraps an EngineError in Error so that toApi takes its engine-error path.
Error engineErr(const char* code, const char* message) {
  EngineError e;
  e.code = code;
  e.message = message;
  return Error(e);
}
}  // namespace

TEST(EngineErrors, ToAPI) {
  // The second argument picks another message for some codes, as the CAPTURE_LOST and
  // PAIRING_EXPIRED calls with true show.
  auto busy = toApi(engineErr("SESSION_BUSY", "x"), false);
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.code, "SESSION_BUSY");
  EXPECT_EQ(busy.message, "O motor está ocupado com outra ação. Tente de novo em instantes. (x)");
  // An unlisted code still keeps the engine's message, now behind a generic prefix.
  auto unknown = toApi(engineErr("ODD_CODE", "y"), false);
  EXPECT_EQ(unknown.message, "Erro do motor. (y)");
  EXPECT_EQ(toApi(engineErr("INTERNAL", "z"), false).status, 502);
  EXPECT_EQ(toApi(engineErr("CAPTURE_LOST", "w"), true).message,
            "O componente do Xbox parou de responder. Tente de novo; se continuar, feche e abra o aplicativo. (w)");
  EXPECT_EQ(toApi(engineErr("PAIRING_EXPIRED", "v"), true).message,
            "O código expirou. Gere um novo código no PS5 e tente de novo. (v)");
  EXPECT_EQ(toApi(engineErr("XBOX_TOKEN_EXPIRED", "t"), false).message,
            "O login da conta Microsoft venceu. Entre de novo. (t)");
  // An error that carries no engine error becomes a 502 ENGINE_UNAVAILABLE whose text is passed
  // through unchanged.
  auto other = toApi(Error("o motor não respondeu a hello em 10s"), false);
  EXPECT_EQ(other.status, 502);
  EXPECT_EQ(other.code, "ENGINE_UNAVAILABLE");
  EXPECT_EQ(other.message, "o motor não respondeu a hello em 10s");
  // An error built with errf keeps its own code instead of becoming ENGINE_UNAVAILABLE.
  auto api = toApi(Error(errf(404, "NOT_FOUND", "n")), false);
  EXPECT_EQ(api.code, "NOT_FOUND");
}

// Console records reach the document the same way from a discovery result and from the
// "consoles_found" event: address as ip, the engine's Xbox kind as "xbox", empty power unknown.
TEST(Status, ConsolesFoundEventUsesTheConsoleMapping) {
  Hub hub;
  // The follower writes into this hub; its state is read back below through hub.read.
  StatusFollower follower(hub);
  ipc::Event ev;
  ev.event = "consoles_found";
  // The non-object entry is dropped, a null address becomes "", and a missing "paired" becomes
  // false.
  ev.data = json::parse(R"({"consoles":[
      {"id":"x1","name":"Sala","kind":"xbox_series","address":"192.0.2.7","power":"","paired":true},
      {"id":"p1","name":"PS5","kind":"ps5","address":null,"power":"standby"},
      "not an object"]})");
  follower.onEvent(ev);
  std::vector<Console> got;
  hub.read([&](const State& s) { got = *s.consoles; });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Console{"x1", "Sala", "192.0.2.7", "xbox", "unknown", true}));
  EXPECT_EQ(got[1], (Console{"p1", "PS5", "", "ps5", "standby", false}));

  // Undecodable payloads change nothing.
  for (const char* bad : {R"(null)", R"([])", R"({"consoles":{}})", R"({"consoles":"x"})", R"({})"}) {
    ev.data = json::parse(bad);
    follower.onEvent(ev);
    // The two consoles from the first event are still there, so a bad payload neither clears nor
    // replaces the list.
    hub.read([&](const State& s) { EXPECT_EQ(s.consoles->size(), 2u) << bad; });
  }
}
