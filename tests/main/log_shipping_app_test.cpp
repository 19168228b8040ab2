// Log shipping through the real binary against the service stand-in: the previous run's crash
// report, the process log and the engine's log reach the log endpoint once each, without an
// Authorization header (this build has no access token), and the last lines go out at shutdown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <map>

#include "stand_in.h"
#include "support/proc.h"
#include "support/signing_keys.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct Shipped {
  std::string src, msg;
};

// Every line the service accepted, in order.
std::vector<Shipped> accepted(const vendorsim::StandIn& service, bool* authorization = nullptr) {
  std::vector<Shipped> out;
  for (const auto& b : service.logBatches()) {
    // The header check runs before the status filter, so a header on any batch counts, even a
    // refused one. The flag is only ever raised, so the caller must pass it in as false.
    if (authorization && b.hasAuthorization) *authorization = true;
    // Only batches that were answered 200 and marked valid are parsed. The lines of all other
    // batches are left out of the count.
    if (b.status != 200 || !b.valid) continue;
    const json batch = json::parse(b.json);
    // Each batch body carries a "lines" array. Lines keep batch order and their order within the
    // batch, so the result follows the order of arrival.
    for (const auto& l : batch["lines"]) out.push_back({l["src"], l["msg"]});
  }
  return out;
}

// Polls every 100 ms until ok holds or the limit passes, then checks once more. A condition that
// turns true right at the deadline still passes; the default 30 s allows about 300 polls.
bool waitFor(const std::function<bool()>& ok, std::chrono::seconds limit = 30s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ok()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ok();
}

// Matches the source exactly and the text as a substring. An empty text matches every line of that
// source, so count(lines, "engine", "") is the number of engine lines.
size_t count(const std::vector<Shipped>& lines, std::string_view src, std::string_view text) {
  size_t n = 0;
  for (const auto& l : lines) n += l.src == src && l.msg.find(text) != std::string::npos;
  return n;
}

}  // namespace

TEST(LogShippingApp, CrashReportProcessLogAndEngineLogReachTheServiceOnce) {
  testsupport::TempDir d;
  testsupport::TrustedTestKeys trusted;
  ASSERT_FALSE(trusted.caPath.empty());
  vendorsim::StandIn service(trusted.keys);
  ASSERT_TRUE(service.start());
  fs::create_directories(d.file("data"));
  fs::create_directories(d.file("rt"));
  // The report must be in place before the start so that the run sees a previous crash. Later
  // checks expect its two lines, a header that carries its byte size, and the renamed file
  // crash-anterior.log.enviado.
  const std::string crash = "panic: falhou de propósito\ngoroutine 1 [running]:\n";
  testsupport::writeAll(d.file("data/crash.log"), crash);

  testsupport::Proc app(MARVANE_BIN,
                        {"--mock", "--engine-dir=" SIM_ENGINE_DIR, "--port=0", "--no-open",
                         "--data-dir=" + d.file("data")},
                        {{"XDG_RUNTIME_DIR", d.file("rt")},
                         {"HOME", d.path()},
                         {"DISPLAY", ""},
                         {"MARVANE_TEST_SERVICE_URL", service.baseUrl()}});
  // The first stdout line is the served address; getting it means the application is up.
  ASSERT_TRUE(app.readLine()) << app.stderrText();

  bool authorization = false;
  // At least three crash lines are needed: the header plus the two lines of the written report.
  ASSERT_TRUE(waitFor([&] {
    auto lines = accepted(service);
    return count(lines, "app", "versão " + std::string(marvane::build::kVersion)) > 0 && count(lines, "engine", "") > 0 && count(lines, "crash", "") >= 3;
  })) << "batches " << service.logBatches().size() << ", app " << count(accepted(service), "app", "")
       << ", engine " << count(accepted(service), "engine", "") << ", crash " << count(accepted(service), "crash", "")
       << "\n" << testsupport::readAll(d.file("data/tovra.log"));
  auto lines = accepted(service);
  // The header reports the written report's length, crash.size(), in bytes.
  EXPECT_EQ(count(lines, "crash", "===== a execução anterior terminou com erro fatal (" +
                                      std::to_string(crash.size()) + " bytes) ====="),
            1u);
  EXPECT_EQ(count(lines, "crash", "panic: falhou de propósito"), 1u);
  EXPECT_EQ(count(lines, "crash", "goroutine 1 [running]:"), 1u);
  EXPECT_TRUE(fs::exists(d.file("data/crash-anterior.log.enviado")));
  EXPECT_EQ(count(lines, "app", "logs ao vivo: enviando para " + service.baseUrl() + "/v1/logs (sessão "), 1u);
  // The engine's per-second input counters stay home.
  EXPECT_EQ(count(lines, "engine", "input counters raw (last second)"), 0u);

  // After SIGTERM the closing line still has to be shipped, so the batches are read again only
  // after the process has exited.
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30s), 0);
  lines = accepted(service, &authorization);
  EXPECT_EQ(count(lines, "app", "aplicativo fechando"), 1u);
  // The version line was already seen before shutdown; a second copy here would mean that the
  // final flush resent it.
  EXPECT_EQ(count(lines, "app", "versão " + std::string(marvane::build::kVersion)), 1u) << "a line sent twice";
  EXPECT_FALSE(authorization);
  // Every batch is checked, refused or not: each one must be gzip-compressed JSON.
  for (const auto& b : service.logBatches()) {
    EXPECT_EQ(b.contentType, "application/json");
    EXPECT_EQ(b.contentEncoding, "gzip");
  }
}
