// Pairing against the simulated engine: input rules, the whole flow with the console's PIN, a wrong
// PIN leaving the engine ready for the next try, older pairings removed, the live-session refusal,
// the Xbox refusal, and forgetting a console.
#include "core/pairing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/tempdir.h"

using namespace marvane;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kAccount = "aB3+/x9Zk0Q=";

class PairingFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  Hub hub;
  std::unique_ptr<EngineHost> engine;
  std::unique_ptr<Pairing> pairing;

  void SetUp() override {
    std::filesystem::create_directories(dir.file("rt"));
    setenv("XDG_RUNTIME_DIR", dir.file("rt").c_str(), 1);
    engine::Options o;
    o.EngineDir = SIM_ENGINE_DIR;
    o.DataDir = dir.file("data");
    o.Mock = true;
    engine = std::make_unique<EngineHost>(hub, o, 50ms);
    pairing = std::make_unique<Pairing>(hub, *engine);
  }
  void TearDown() override {
    pairing.reset();
    if (engine) engine->Shutdown();
    engine.reset();
  }
  State state() {
    State copy;
    hub.Read([&](const State& s) { copy = s; });
    return copy;
  }
  std::vector<std::string> enginePairings() {
    auto r = engine->call("discover_consoles", json{{"timeout_ms", 4000}}, 10s);
    std::vector<std::string> ids;
    if (r)
      for (const auto& p : (*r)["consoles"][0]["pairings"]) ids.push_back(p["pairing_id"]);
    return ids;
  }
  APIError apiError(const Status& st) {
    EXPECT_FALSE(st);
    if (st) return {};
    auto* e = st.error().as<APIError>();
    return e ? *e : APIError{0, "", st.error().text()};
  }
};

}  // namespace

TEST_F(PairingFixture, InputIsCheckedBeforeAnythingChanges) {
  struct Case {
    const char* console;
    std::string account;
    const char* pin;
    const char* message;
  } cases[] = {
      {"", kAccount, "12345678", "Escolha um console."},
      {"sim-ps5", "   ", "12345678", "Informe o ID da conta PSN (12 caracteres, termina com =)."},
      {"sim-ps5", std::string(65, 'a'), "12345678", "Informe o ID da conta PSN (12 caracteres, termina com =)."},
      {"sim-ps5", kAccount, "1234567", "O código do PS5 tem 8 números."},
      {"sim-ps5", kAccount, "123456789", "O código do PS5 tem 8 números."},
      {"sim-ps5", kAccount, "1234abcd", "O código do PS5 tem 8 números."},
      {"sim-ps5", kAccount, "", "O código do PS5 tem 8 números."},
  };
  for (const auto& c : cases) {
    APIError e = apiError(pairing->Pair(c.console, c.account, c.pin));
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.code, "BAD_REQUEST");
    EXPECT_EQ(e.message, c.message);
  }
  State s = state();
  EXPECT_FALSE(s.pairing.active);
  EXPECT_FALSE(s.pairing.error);
  EXPECT_FALSE(engine->client());  // no engine was needed

  hub.Update([](State& s) { s.platform = "xbox"; });
  APIError x = apiError(pairing->Pair("sim-xbox", kAccount, "12345678"));
  EXPECT_EQ(x.code, "XBOX_NO_PAIRING");
  EXPECT_FALSE(state().pairing.active);
  EXPECT_FALSE(state().pairing.error);
}

TEST_F(PairingFixture, WrongPinThenRightPinKeepsOnlyTheNewPairing) {
  // A wrong PIN: the engine's text, and the engine taken out of its pairing state.
  APIError wrong = apiError(pairing->Pair("sim-ps5", kAccount, "8765-4321"));
  EXPECT_EQ(wrong.code, "PAIRING_DECLINED");
  EXPECT_EQ(state().pairing.error, wrong.message);
  EXPECT_FALSE(state().pairing.active);

  // Blanks and hyphens in the PIN, blanks around the account ID.
  ASSERT_TRUE(pairing->Pair("sim-ps5", std::string("  ") + kAccount + " ", " 1234-5678 "));
  State s = state();
  EXPECT_FALSE(s.pairing.active);
  EXPECT_FALSE(s.pairing.error);
  ASSERT_EQ(s.consoles->size(), 1u);
  EXPECT_TRUE((*s.consoles)[0].paired);
  auto first = enginePairings();
  ASSERT_EQ(first.size(), 1u);

  // Pairing again replaces the older pairing.
  ASSERT_TRUE(pairing->Pair("sim-ps5", kAccount, "12345678"));
  auto second = enginePairings();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);

  ASSERT_TRUE(pairing->Forget("sim-ps5"));
  EXPECT_FALSE((*state().consoles)[0].paired);
  EXPECT_TRUE(enginePairings().empty());
  EXPECT_EQ(apiError(pairing->Forget("")).message, "Escolha um console.");
}

TEST_F(PairingFixture, ALiveSessionRefusesPairing) {
  ASSERT_TRUE(pairing->Pair("sim-ps5", kAccount, "12345678"));
  ASSERT_TRUE(engine->call("connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}}, 10s));
  APIError e = apiError(pairing->Pair("sim-ps5", kAccount, "12345678"));
  EXPECT_EQ(e.status, 409);
  EXPECT_EQ(e.code, "SESSION_BUSY");
  EXPECT_EQ(e.message, "Desconecte do console antes de parear.");
  EXPECT_FALSE(state().pairing.active);
  EXPECT_EQ(state().pairing.error, "Desconecte do console antes de parear.");
}

TEST_F(PairingFixture, AnEngineLeftInPairingIsResetFirst) {
  ASSERT_TRUE(engine->call("discover_consoles", json{{"timeout_ms", 4000}}, 10s));
  auto begun = engine->call("begin_pairing", json{{"console_id", "sim-ps5"}, {"account_id", kAccount}}, 10s);
  ASSERT_TRUE(begun);
  ASSERT_FALSE(engine->call("complete_pairing", json{{"pairing_id", (*begun)["pairing_id"]}, {"pin", "00000000"}}, 10s));
  ASSERT_EQ((*engine->call("get_status", std::nullopt, 5s))["session"], "pairing");
  EXPECT_TRUE(pairing->Pair("sim-ps5", kAccount, "12345678"));
  EXPECT_TRUE((*state().consoles)[0].paired);
}
