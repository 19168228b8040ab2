// Discovery with the own search against loopback responders and the simulated engine: the engine
// asked again by the heard address, and the firewall, VPN and plain diagnoses.
#include "core/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "support/loopback_scan.h"
#include "support/tempdir.h"

using namespace marvane;
using namespace std::chrono_literals;
using testsupport::Responder;

namespace {

// Each test gets a fresh temporary folder, a hub whose state it reads back, a copy of every log
// line and, once startEngine runs, a simulated engine; elsewhere_ is handed to every loopback scan
// the tests build.
class DiscoveryFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  Hub hub_;
  std::mutex logMu_;
  std::string logText_;
  std::unique_ptr<EngineHost> engine_;
  std::atomic<int> elsewhere_{0};

  // The sink appends to logText_ and log() reads it, so both take logMu_.
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("rt"));
    setenv("XDG_RUNTIME_DIR", dir_.file("rt").c_str(), 1);
    Log::setSinks([this](std::string_view l) {
      std::lock_guard lock(logMu_);
      logText_ += l;
    }, nullptr);
  }
  // The engine is shut down before it is destroyed, and the sinks are cleared because the sink
  // lambda captures this and must not outlive the fixture.
  void TearDown() override {
    if (engine_) engine_->shutdown();
    engine_.reset();
    Log::setSinks(nullptr, nullptr);
    unsetenv("SIM_ENGINE_DISCOVER_NONE");
  }
  // The simulated engine, finding nothing by broadcast ("broadcast") or at all ("all").
  void startEngine(const char* none) {
    setenv("SIM_ENGINE_DISCOVER_NONE", none, 1);
    engine::Options o;
    o.engineDir = SIM_ENGINE_DIR;
    o.dataDir = dir_.file("data");
    o.mock = true;
    engine_ = std::make_unique<EngineHost>(hub_, o, 50ms);
    ASSERT_TRUE(engine_->ensureEngine());
  }
  std::string log() {
    std::lock_guard lock(logMu_);
    return logText_;
  }
  // Expects discover("") to fail and returns its ApiError; on success or another error type it
  // records a failure and returns a default ApiError, so the caller's checks fail instead of
  // dereferencing null.
  ApiError discoverFails(Discovery& d) {
    auto st = d.discover("");
    EXPECT_FALSE(st);
    if (st) return {};
    auto* e = st.error().as<ApiError>();
    EXPECT_NE(e, nullptr);
    return e ? *e : ApiError{};
  }
};

// A reply with a status line and host-type and host-name headers; the name Sala and the
// responder's address are what the log and the diagnoses quote.
const char* kSala = "HTTP/1.1 620 Server Standby\nhost-type:PS5\nhost-name:Sala\n";

}  // namespace

TEST_F(DiscoveryFixture, TheEngineIsAskedAgainByTheAddressTheOwnSearchHeard) {
  Responder ps5("127.0.0.40", 0, {kSala});
  ps5.start();
  startEngine("broadcast");
  Discovery d(hub_, *engine_, testsupport::loopbackScan("eth-teste", ps5.port(), elsewhere_), true);
  ASSERT_TRUE(d.discover("")) << log();
  EXPECT_NE(log().find("a busca própria achou Sala (127.0.0.40); pedindo ao motor pelo IP"), std::string::npos) << log();
  hub_.read([](const State& s) {
    ASSERT_EQ(s.consoles->size(), 1u);
    EXPECT_EQ((*s.consoles)[0].ip, "127.0.0.40");
    EXPECT_FALSE(s.searching);
  });
}

TEST_F(DiscoveryFixture, HeardButNotByTheEngineIsTheFirewall) {
  Responder ps5("127.0.0.40", 0, {kSala});
  ps5.start();
  startEngine("all");
  Discovery d(hub_, *engine_, testsupport::loopbackScan("eth-teste", ps5.port(), elsewhere_), true);
  ApiError e = discoverFails(d);
  EXPECT_EQ(e.status, 409);
  EXPECT_EQ(e.code, "DISCOVERY_NONE");
  EXPECT_EQ(e.message.rfind("O PS5 \"Sala\" respondeu em 127.0.0.40, mas o motor do Stravo não recebe a resposta.", 0), 0u)
      << e.message;
  hub_.read([](const State& s) { EXPECT_TRUE(s.consoles->empty()); });
}

// With no reply the diagnosis depends on the adapter name the scan reports: nordlynx-test is taken
// for a VPN, eth-teste gets the plain advice.
TEST_F(DiscoveryFixture, SilenceWithAVpnAdapterOrWithout) {
  struct Case {
    const char* adapter;
    const char* begins;
  } cases[] = {
      {"nordlynx-test", "Nenhum PS5 respondeu, e este PC está com uma VPN ligada (nordlynx-test)."},
      {"eth-teste", "Nenhum PS5 respondeu. Confira se ele está ligado"},
  };
  startEngine("all");
  for (const auto& c : cases) {
    Responder quiet("127.0.0.40", 0, {});  // a port nobody answers on
    Discovery d(hub_, *engine_, testsupport::loopbackScan(c.adapter, quiet.port(), elsewhere_), true);
    ApiError e = discoverFails(d);
    EXPECT_EQ(e.code, "DISCOVERY_NONE");
    EXPECT_EQ(e.message.rfind(c.begins, 0), 0u) << e.message;
    EXPECT_NE(log().find(std::string("adaptadores: \"") + c.adapter + "\" /24"), std::string::npos) << log();
  }
}
