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

// Twelve characters ending with "=", the form the account ID message asks for.
constexpr const char* kAccount = "aB3+/x9Zk0Q=";

class PairingFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  Hub hub_;
  std::unique_ptr<EngineHost> engine_;
  std::unique_ptr<Pairing> pairing_;

  void SetUp() override {
    std::filesystem::create_directories(dir_.file("rt"));
    // The engine's runtime directory is pointed at a fresh directory inside the temporary
    // directory.
    setenv("XDG_RUNTIME_DIR", dir_.file("rt").c_str(), 1);
    engine::Options o;
    o.engineDir = SIM_ENGINE_DIR;
    o.dataDir = dir_.file("data");
    o.mock = true;
    engine_ = std::make_unique<EngineHost>(hub_, o, 50ms);
    pairing_ = std::make_unique<Pairing>(hub_, *engine_);
  }
  void TearDown() override {
    // pairing_ refers to *engine_, so it is destroyed first. The engine is shut down before it is
    // freed.
    pairing_.reset();
    if (engine_) engine_->shutdown();
    engine_.reset();
  }
  State state() {
    State copy;
    // The State is copied inside hub_.read, so tests look at a snapshot.
    hub_.read([&](const State& s) { copy = s; });
    return copy;
  }
  std::vector<std::string> enginePairings() {
    // Reads the pairing IDs of the first console found. It gives an empty list when the call
    // fails.
    auto r = engine_->call("discover_consoles", json{{"timeout_ms", 4000}}, 10s);
    std::vector<std::string> ids;
    if (r)
      for (const auto& p : (*r)["consoles"][0]["pairings"]) ids.push_back(p["pairing_id"]);
    return ids;
  }
  ApiError apiError(const Status& st) {
    // Fails the test when the call succeeded. An error that is not an ApiError becomes status 0
    // with an empty code and its text as the message.
    EXPECT_FALSE(st);
    if (st) return {};
    auto* e = st.error().as<ApiError>();
    return e ? *e : ApiError{0, "", st.error().text()};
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
    // Every bad input gives status 400, BAD_REQUEST and its own message.
    ApiError e = apiError(pairing_->pair(c.console, c.account, c.pin));
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.code, "BAD_REQUEST");
    EXPECT_EQ(e.message, c.message);
  }
  State s = state();
  EXPECT_FALSE(s.pairing.active);
  EXPECT_FALSE(s.pairing.error);
  // client() is still empty, so the engine was never started for these checks.
  EXPECT_FALSE(engine_->client());  // no engine was needed

  hub_.update([](State& s) { s.platform = "xbox"; });
  // On Xbox, pairing is refused before any pairing state is set.
  ApiError x = apiError(pairing_->pair("sim-xbox", kAccount, "12345678"));
  EXPECT_EQ(x.code, "XBOX_NO_PAIRING");
  EXPECT_FALSE(state().pairing.active);
  EXPECT_FALSE(state().pairing.error);
}

TEST_F(PairingFixture, WrongPinThenRightPinKeepsOnlyTheNewPairing) {
  // A wrong PIN: the engine's text, and the engine taken out of its pairing state.
  ApiError wrong = apiError(pairing_->pair("sim-ps5", kAccount, "8765-4321"));
  EXPECT_EQ(wrong.code, "PAIRING_DECLINED");
  // The engine's refusal text is kept as the pairing error in the state.
  EXPECT_EQ(state().pairing.error, wrong.message);
  EXPECT_FALSE(state().pairing.active);

  // Blanks and hyphens in the PIN, blanks around the account ID.
  ASSERT_TRUE(pairing_->pair("sim-ps5", std::string("  ") + kAccount + " ", " 1234-5678 "));
  State s = state();
  EXPECT_FALSE(s.pairing.active);
  EXPECT_FALSE(s.pairing.error);
  ASSERT_EQ(s.consoles->size(), 1u);
  EXPECT_TRUE((*s.consoles)[0].paired);
  auto first = enginePairings();
  ASSERT_EQ(first.size(), 1u);

  // Pairing again replaces the older pairing.
  ASSERT_TRUE(pairing_->pair("sim-ps5", kAccount, "12345678"));
  auto second = enginePairings();
  ASSERT_EQ(second.size(), 1u);
  // The engine still holds exactly one pairing, with a new ID, so the older one was removed.
  EXPECT_NE(second[0], first[0]);

  ASSERT_TRUE(pairing_->forget("sim-ps5"));
  EXPECT_FALSE((*state().consoles)[0].paired);
  EXPECT_TRUE(enginePairings().empty());
  // forget checks its input the same way pair does.
  EXPECT_EQ(apiError(pairing_->forget("")).message, "Escolha um console.");
}

TEST_F(PairingFixture, ALiveSessionRefusesPairing) {
  ASSERT_TRUE(pairing_->pair("sim-ps5", kAccount, "12345678"));
  // A pc_play connection makes the session live.
  ASSERT_TRUE(engine_->call("connect", json{{"console_id", "sim-ps5"}, {"play_mode", "pc_play"}}, 10s));
  ApiError e = apiError(pairing_->pair("sim-ps5", kAccount, "12345678"));
  EXPECT_EQ(e.status, 409);
  EXPECT_EQ(e.code, "SESSION_BUSY");
  EXPECT_EQ(e.message, "Desconecte do console antes de parear.");
  EXPECT_FALSE(state().pairing.active);
  // The refusal text is also stored as the pairing error.
  EXPECT_EQ(state().pairing.error, "Desconecte do console antes de parear.");
}

TEST_F(PairingFixture, AnEngineLeftInPairingIsResetFirst) {
  ASSERT_TRUE(engine_->call("discover_consoles", json{{"timeout_ms", 4000}}, 10s));
  auto begun = engine_->call("begin_pairing", json{{"console_id", "sim-ps5"}, {"account_id", kAccount}}, 10s);
  ASSERT_TRUE(begun);
  // A wrong PIN leaves the engine in its "pairing" session, as the next line checks.
  ASSERT_FALSE(engine_->call("complete_pairing", json{{"pairing_id", (*begun)["pairing_id"]}, {"pin", "00000000"}}, 10s));
  ASSERT_EQ((*engine_->call("get_status", std::nullopt, 5s))["session"], "pairing");
  // pair still succeeds from that state.
  EXPECT_TRUE(pairing_->pair("sim-ps5", kAccount, "12345678"));
  EXPECT_TRUE((*state().consoles)[0].paired);
}
