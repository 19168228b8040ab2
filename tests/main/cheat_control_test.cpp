#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/log.h"
#include "core/cheat_control.h"
#include "support/tempdir.h"

using namespace marvane;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Stands in for the engine host's request path: like the host, a request made while no engine runs
// starts a new one.
struct FakeEngine {
  struct Call {
    std::string method;
    std::optional<json> params;
    std::chrono::milliseconds timeout;
  };
  bool running = true;
  bool connected = true;
  int pid = 4242;
  int starts = 0;
  std::vector<Call> calls;
  std::map<std::string, int> failNext;  // method → how many of its next requests fail
  int padFailAt = -1;                   // the mrv_set_pad request with this index fails
  int dieAfterPads = -1;                // the engine ends after this many mrv_set_pad requests

  Result<json> call(const std::string& method, const std::optional<json>& params, std::chrono::milliseconds timeout) {
    if (!running) {
      ++starts;
      running = true;
      pid = 5151;
    }
    calls.push_back({method, params, timeout});
    if (failNext[method] > 0) {
      --failNext[method];
      return fail(errf(409, "CAPTURE_UNAVAILABLE", "sem janela"));
    }
    if (method == "mrv_set_pad") {
      int n = padCount++;
      if (n == padFailAt) return fail(errf(409, "SESSION_BUSY", "ocupado"));
      if (n + 1 == dieAfterPads) running = false;
    }
    return json::object();
  }
  int padCount = 0;
  std::vector<std::string> methods() const {
    std::vector<std::string> m;
    for (const auto& c : calls) m.push_back(c.method);
    return m;
  }
};

class NoSleepClock : public cheats::Clock {
 public:
  TimePoint now() override { return t_; }
  bool sleepUntil(TimePoint deadline, std::stop_token st) override {
    if (st.stop_requested()) return false;
    if (deadline > t_) t_ = deadline;
    return true;
  }
 private:
  TimePoint t_{};
};

class CheatControlTest : public ::testing::Test {
 public:
  CheatControlTest() {
    Log::setSinks(
        [this](std::string_view l) {
          std::lock_guard lock(logMu);
          logs.emplace_back(l);
        },
        {});
    padExe = dir.file("stravo-engine");
    testsupport::writeAll(padExe, "ELF...extensões do protocolo: mrv-set-pad-v1\n...");
    plainExe = dir.file("stravo-engine-antigo");
    testsupport::writeAll(plainExe, "ELF...sem extensões...");
    exe = padExe;
    hub.update([](State& s) {
      s.session.state = "connected";
      s.profile.id = "tovra-gta-vi-ps5";
      s.control.on = true;
    });
    cheats::cheatMenuOpen().store(false);
  }
  ~CheatControlTest() override { Log::setSinks({}, {}); }

  CheatControl make(std::string dataDir = {}) {
    CheatDeps d;
    d.call = [this](const std::string& m, const std::optional<json>& p, std::chrono::milliseconds t) {
      return eng.call(m, p, t);
    };
    d.enginePid = [this] { return eng.running ? eng.pid : 0; };
    d.engineConnected = [this] { return eng.running && eng.connected; };
    d.enginePath = [this] { return exe; };
    d.refresh = [this] { ++refreshes; };
    d.focus = [this](int pid) { focused.push_back(pid); };
    d.clock = &clock;
    CheatControl c(hub, dataDir.empty() ? dir.path() : dataDir, std::move(d));
    c.retryWait = 0ms;
    return c;
  }

  bool logged(std::string_view text) {
    std::lock_guard lock(logMu);
    for (const auto& l : logs)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  testsupport::TempDir dir;
  Hub hub;
  FakeEngine eng;
  NoSleepClock clock;
  std::string padExe, plainExe, exe;
  int refreshes = 0;
  std::vector<int> focused;
  std::mutex logMu;
  std::vector<std::string> logs;
};

const char* kNoEngine = "O motor não está rodando.";
const char* kNotConnected = "Conecte ao console antes de usar as trapaças.";
const char* kNotGta = "As trapaças são do GTA VI: escolha o perfil do GTA VI.";
const char* kNoPad = "As trapaças precisam do motor Marvane: ligue \"Imagem aprimorada\" nas Preferências.";

}  // namespace

TEST_F(CheatControlTest, CheckRefusesInOrder) {
  struct Case {
    const char* what;
    std::function<void(CheatControlTest&)> change;
    const char* reason;  // empty: allowed
  } cases[] = {
      {"no engine", [](CheatControlTest& t) { t.eng.running = false; }, kNoEngine},
      {"no pipe", [](CheatControlTest& t) { t.eng.connected = false; }, kNoEngine},
      {"no engine beats all",
       [](CheatControlTest& t) {
         t.eng.running = false;
         t.hub.update([](State& s) { s.session.state = "idle"; s.profile.id = "tovra-rdr2-ps5"; });
         t.exe = t.plainExe;
       },
       kNoEngine},
      {"connecting", [](CheatControlTest& t) { t.hub.update([](State& s) { s.session.state = "connecting"; }); },
       kNotConnected},
      {"idle and other game",
       [](CheatControlTest& t) { t.hub.update([](State& s) { s.session.state = "idle"; s.profile.id = "x-ps5"; }); },
       kNotConnected},
      {"other game",
       [](CheatControlTest& t) {
         t.hub.update([](State& s) { s.profile.id = "tovra-rdr2-ps5"; });
         t.exe = t.plainExe;
       },
       kNotGta},
      {"plain engine", [](CheatControlTest& t) { t.exe = t.plainExe; }, kNoPad},
      {"engine path unknown", [](CheatControlTest& t) { t.exe.clear(); }, kNoPad},
      {"no profile selected", [](CheatControlTest& t) { t.hub.update([](State& s) { s.profile.id.reset(); }); }, ""},
      {"empty profile id", [](CheatControlTest& t) { t.hub.update([](State& s) { s.profile.id = ""; }); }, ""},
      {"all well", [](CheatControlTest&) {}, ""},
  };
  for (const auto& c : cases) {
    CheatControlTest& t = *this;
    eng = FakeEngine{};
    exe = padExe;
    hub.update([](State& s) {
      s.session.state = "connected";
      s.profile.id = "tovra-gta-vi-ps5";
    });
    c.change(t);
    auto ctl = make();
    auto [allowed, reason] = ctl.check();
    EXPECT_EQ(allowed, std::string(c.reason).empty()) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_TRUE(eng.calls.empty()) << c.what;
  }
}

TEST_F(CheatControlTest, PlaySendsPadFramesWithTheStoredTiming) {
  auto ctl = make();
  std::vector<std::pair<int, int>> progress;
  auto st = ctl.play({}, "dinheiro", [&](int i, int n) { progress.emplace_back(i, n); });
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(eng.calls.size(), 21u);
  for (const auto& c : eng.calls) {
    EXPECT_EQ(c.method, "mrv_set_pad");
    EXPECT_EQ(c.timeout, 2s);
  }
  EXPECT_EQ(*eng.calls[0].params, (json{{"buttons", {"dpad_up"}}, {"timeout_ms", 820}}));
  EXPECT_EQ(*eng.calls[1].params, (json{{"buttons", json::array()}, {"timeout_ms", 1900}}));
  EXPECT_EQ(*eng.calls[4].params, (json{{"buttons", {"l1", "r1", "dpad_up"}}, {"timeout_ms", 820}}));
  EXPECT_EQ(*eng.calls[20].params, (json{{"buttons", json::array()}, {"timeout_ms", 700}}));
  ASSERT_EQ(progress.size(), 21u);
  EXPECT_EQ(progress.back(), std::make_pair(20, 21));
  EXPECT_TRUE(logged("trapaças: enviando \"US$ 250.000\" (21 passos, 4.05s, toque 120 ms, pausa 150 ms)"));
  EXPECT_TRUE(logged("trapaças: \"US$ 250.000\" enviada"));

  // The slow flag, stored by the menu, changes the next cheat.
  ctl.setSlow(true);
  EXPECT_TRUE(ctl.prefs().slow);
  eng.calls.clear();
  ASSERT_TRUE(ctl.play({}, "sobe_calor", nullptr));
  ASSERT_EQ(eng.calls.size(), 19u);
  EXPECT_EQ(*eng.calls[0].params, (json{{"buttons", {"dpad_up"}}, {"timeout_ms", 940}}));
  EXPECT_TRUE(logged("trapaças: enviando \"Subir nível de calor\" (19 passos, 6.96s, toque 240 ms, pausa 300 ms)"));

  // A custom timing in the file wins over the flag, cleaned.
  testsupport::writeAll(ctl.prefsPath(),
                        R"({"lento": true, "tempos": {"tap_ms": 0, "gap_ms": 5000, "phone_ms": 1000, "shoulder_ms": 400}})");
  eng.calls.clear();
  ASSERT_TRUE(ctl.play({}, "sobe_calor", nullptr));
  ASSERT_EQ(eng.calls.size(), 17u);  // no phone step: open_phone is absent
  EXPECT_EQ(*eng.calls[0].params, (json{{"buttons", {"l1"}}, {"timeout_ms", 820}}));
  EXPECT_TRUE(logged("(17 passos, 16.76s, toque 120 ms, pausa 2500 ms)"));
}

TEST_F(CheatControlTest, PlayRefusals) {
  auto ctl = make();
  eng.running = false;
  auto unknown = ctl.play({}, "voar", nullptr);
  ASSERT_FALSE(unknown);
  const ApiError* e = unknown.error().as<ApiError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 400);
  EXPECT_EQ(e->code, "BAD_REQUEST");
  EXPECT_EQ(e->message, "Trapaça desconhecida.");

  auto refused = ctl.play({}, "dinheiro", nullptr);
  ASSERT_FALSE(refused);
  e = refused.error().as<ApiError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 409);
  EXPECT_EQ(e->code, "CHEATS_UNAVAILABLE");
  EXPECT_EQ(e->message, kNoEngine);
  EXPECT_EQ(cheats::errorMessage(refused.error()), kNoEngine);

  eng.running = true;
  exe = plainExe;
  refused = ctl.play({}, "dinheiro", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().as<ApiError>()->message, kNoPad);
  EXPECT_TRUE(eng.calls.empty());
  EXPECT_EQ(eng.starts, 0);
}

TEST_F(CheatControlTest, SendFailuresAndCancellationLeaveThePadReleased) {
  auto ctl = make();
  eng.padFailAt = 3;
  auto st = ctl.play({}, "clima", nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().as<ApiError>()->code, "SESSION_BUSY");
  ASSERT_EQ(eng.calls.size(), 5u);
  EXPECT_EQ(*eng.calls.back().params, (json{{"buttons", json::array()}, {"timeout_ms", 500}}));
  EXPECT_TRUE(logged("trapaças: \"Trocar o clima\" parou: SESSION_BUSY: ocupado"));

  eng = FakeEngine{};
  std::stop_source stop;
  stop.request_stop();
  auto cancelled = ctl.play(stop.get_token(), "clima", nullptr);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cheats::isCancelled(cancelled.error()));
  ASSERT_EQ(eng.calls.size(), 1u);
  EXPECT_EQ(*eng.calls[0].params, (json{{"buttons", json::array()}, {"timeout_ms", 500}}));
  EXPECT_TRUE(logged("trapaças: \"Trocar o clima\" parou: sequência cancelada"));
}

// The engine ending in the middle of a code stops the sequence; sending on would start a fresh
// engine (with no session) just to press buttons.
TEST_F(CheatControlTest, EngineEndingMidSequenceStartsNoEngine) {
  auto ctl = make();
  eng.dieAfterPads = 5;
  auto st = ctl.play({}, "dinheiro", nullptr);
  ASSERT_FALSE(st);
  const ApiError* e = st.error().as<ApiError>();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 502);
  EXPECT_EQ(e->code, "ENGINE_UNAVAILABLE");
  EXPECT_EQ(e->message, "O motor parou. Tente de novo.");
  EXPECT_EQ(eng.starts, 0);
  EXPECT_EQ(eng.calls.size(), 5u);
}

TEST_F(CheatControlTest, OpenReleasesAndCloseRearmsWithRetries) {
  auto ctl = make();
  EXPECT_TRUE(ctl.open());
  EXPECT_TRUE(cheats::cheatMenuOpen().load());
  ASSERT_EQ(eng.calls.size(), 1u);
  EXPECT_EQ(eng.calls[0].method, "release_capture");
  EXPECT_FALSE(eng.calls[0].params.has_value());
  EXPECT_EQ(eng.calls[0].timeout, 3s);
  EXPECT_EQ(refreshes, 1);

  // Two failures, then the third attempt arms; the engine is focused before each attempt.
  eng.calls.clear();
  eng.failNext["arm_capture"] = 2;
  ctl.close(true);
  EXPECT_EQ(eng.methods(), (std::vector<std::string>{"arm_capture", "arm_capture", "arm_capture"}));
  for (const auto& c : eng.calls) {
    ASSERT_TRUE(c.params.has_value());
    EXPECT_EQ(*c.params, json::object());
    EXPECT_EQ(c.timeout, 5s);
  }
  EXPECT_EQ(focused, (std::vector<int>{4242, 4242, 4242}));
  EXPECT_EQ(refreshes, 2);
  EXPECT_FALSE(cheats::cheatMenuOpen().load());
  EXPECT_FALSE(logged("não consegui religar"));

  // All three fail: logged, the flag still clears.
  ctl.open();
  eng.calls.clear();
  eng.failNext["arm_capture"] = 5;
  ctl.close(true);
  EXPECT_EQ(eng.calls.size(), 3u);
  EXPECT_TRUE(logged("trapaças: não consegui religar o controle: CAPTURE_UNAVAILABLE: sem janela"));
  EXPECT_FALSE(cheats::cheatMenuOpen().load());

  // A failed release is logged and the menu still counts control as having been on.
  eng.failNext["release_capture"] = 1;
  EXPECT_TRUE(ctl.open());
  EXPECT_TRUE(logged("trapaças: release_capture: CAPTURE_UNAVAILABLE: sem janela"));
}

TEST_F(CheatControlTest, ControlOffIsLeftAlone) {
  hub.update([](State& s) { s.control.on = false; });
  auto ctl = make();
  EXPECT_FALSE(ctl.open());
  EXPECT_TRUE(cheats::cheatMenuOpen().load());
  ctl.close(false);
  EXPECT_FALSE(cheats::cheatMenuOpen().load());
  EXPECT_TRUE(eng.calls.empty());
  EXPECT_TRUE(focused.empty());
  EXPECT_EQ(refreshes, 0);
}

// Closing the menu after the engine ended has no capture to give back; a request would start a
// fresh engine only to have arming refused three times.
TEST_F(CheatControlTest, CloseAfterEngineEndedStartsNoEngine) {
  auto ctl = make();
  ASSERT_TRUE(ctl.open());
  eng.calls.clear();
  eng.running = false;
  ctl.close(true);
  EXPECT_TRUE(eng.calls.empty());
  EXPECT_EQ(eng.starts, 0);
  EXPECT_FALSE(cheats::cheatMenuOpen().load());
}

TEST_F(CheatControlTest, SlowFlagKeepsTheCustomTiming) {
  auto ctl = make();
  EXPECT_EQ(ctl.prefs(), cheats::Prefs{});
  testsupport::writeAll(ctl.prefsPath(), R"({"lento": false, "tempos": {"tap_ms": 90, "open_phone": true}})");
  ctl.setSlow(true);
  EXPECT_EQ(ctl.prefs(), (cheats::Prefs{true, cheats::Timing{90, 0, 0, 0, true}}));

  auto lost = make(dir.file("sem-pasta"));
  lost.setSlow(true);
  EXPECT_TRUE(logged("trapaças: não consegui gravar " + lost.prefsPath() + ": "));
}
