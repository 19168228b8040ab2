// The session controller over the simulated engine, with the application log captured.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

#include "base/log.h"
#include "core/factory.h"
#include "core/real.h"
#include "support/tempdir.h"

namespace realtest {

using namespace marvane;
using namespace std::chrono_literals;
using nlohmann::json;

// Captures the application log of this process.
class LogCapture {
 public:
  // Sinks are set through a static call, so one capture at a time holds the whole process's log.
  // The destructor clears both sinks, and lines logged after that are not kept.
  LogCapture() {
    Log::setSinks([this](std::string_view l) {
      // The sink may be called from any thread that logs, so appends and reads share the lock.
      std::lock_guard lock(mu_);
      text_ += l;
    }, nullptr);
  }
  ~LogCapture() { Log::setSinks(nullptr, nullptr); }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // The search resumes one character past each hit, so overlapping hits count. For example, "aa"
  // in "aaa" counts 2.
  int count(const std::string& needle) {
    std::string t = text();
    int n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// Tests call make() to build and init a Real over hub_. state() then reads hub_'s JSON document,
// and log_ holds everything logged meanwhile.
class RealFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  // Declared before real_, so it is destroyed after it: the Real built on it never outlives the
  // hub.
  Hub hub_;
  LogCapture log_;
  std::unique_ptr<Real> real_;
  // Set by the onQuit callback, which tests poll from their own thread, hence atomic.
  std::atomic<bool> quitCalled_{false};

  void SetUp() override {
    std::filesystem::create_directories(dir_.file("rt"));
    // Each test gets its own runtime folder, and with DISPLAY unset no window can be shown.
    testsupport::setEnv("XDG_RUNTIME_DIR", dir_.file("rt"));
    testsupport::unsetEnv("DISPLAY");
  }
  // The engine is shut down before the environment knobs are cleared. The knobs are cleared
  // because the simulated engine reads them when it starts, and a leftover knob would change the
  // next test's engine.
  void TearDown() override {
    if (real_) real_->shutdown();
    real_.reset();
    for (const char* v : {"SIM_ENGINE_BUSY_HOTKEY_STARTS", "SIM_ENGINE_HELLO_FAIL", "SIM_ENGINE_NO_PIPE",
                          "SIM_ENGINE_DISCOVER_NONE", "SIM_ENGINE_PAIRED", "SIM_ENGINE_CONNECT_FAIL",
                          "SIM_ENGINE_CONNECT_FAIL_BITRATE", "SIM_ENGINE_PASSCODE", "SIM_ENGINE_CONNECT_MS",
                          "SIM_ENGINE_FEATURES", "SIM_ENGINE_CRASH_ON", "SIM_ENGINE_FEEDBACK_TRACE", "SIM_ENGINE_VERSION"})
      testsupport::unsetEnv(v);
  }
  // adjust runs last, after every default is set, so a test can override any field, including
  // packageService.
  void make(bool mock = true, std::string engineDir = SIM_ENGINE_DIR, std::function<void(RealConfig&)> adjust = {}) {
    RealConfig cfg;
    cfg.opts.engineDir = engineDir;
    cfg.opts.dataDir = dir_.file("data");
    cfg.opts.mock = mock;
    cfg.opts.logFile = dir_.file("data/engine.log");
    cfg.opts.feedbackCsv = dir_.file("data/sinais-controle.csv");
    cfg.opts.inputCsv = dir_.file("data/botoes-enviados.csv");
    cfg.profile = defaultProfile();
    cfg.profileFallbacks = fallbackProfiles();
    cfg.gameProfiles = gameProfiles();
    // Keeps the busy-hotkey retries short, since the tests trigger them on purpose.
    cfg.hotkeyRetryWait = 50ms;
    cfg.onQuit = [this] { quitCalled_ = true; };
    // Packages come from a closed loopback port unless a test serves them: no test reaches out.
    engine::PackageService none;
    // Port 9 on loopback is expected to refuse connections. With 2 s timeouts, a download attempt
    // fails quickly instead of hanging the test.
    none.baseUrl = "https://127.0.0.1:9";
    none.root = dir_.file("pacotes");
    none.latestTimeout = none.manifestTimeout = none.downloadTimeout = 2s;
    cfg.packageService = none;
    if (adjust) adjust(cfg);
    real_ = std::make_unique<Real>(hub_, std::move(cfg));
    ASSERT_TRUE(real_->init());
  }
  // Parses a fresh snapshot of the hub's document on every call; earlier results do not update.
  json state() { return json::parse(hub_.json()); }
};

}  // namespace realtest
