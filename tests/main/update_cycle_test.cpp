// Self-update through real binaries: a loose copy of the application in a temporary folder checks
// the service stand-in, downloads and swaps in the published executable, and restarts into it on the
// same port; a new executable that ends at once is rolled back and the previous version comes back on
// that port saying so.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "keys.h"
#include "stand_in.h"
#include "support/proc.h"
#include "support/signing_keys.h"
#include "support/tempdir.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class UpdateCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = testsupport::fixtureKeys();
    if (!testsupport::trustsFixtureKey(keys))
      GTEST_SKIP() << "built without the test signing key (the test command sets MARVANE_UPDATE_PUBKEY)";
    for (const char* sub : {"rt", "tls", "app", "xdg"}) fs::create_directories(d.file(sub));
    auto files = vendorsim::writeTlsFiles(keys, d.file("tls"));
    ASSERT_TRUE(files);
    ca = files->caPath;
    service = std::make_unique<vendorsim::StandIn>(keys);
    auto base = service->start();
    ASSERT_TRUE(base);
    exe = d.file("app/marvane");
    // Without its debugging information (a sanitizer build is close to the 200 MiB an update may
    // weigh); the code is the same.
    if (std::system(("objcopy --strip-debug '" + std::string(MARVANE_BIN) + "' '" + exe + "'").c_str()) != 0)
      fs::copy_file(MARVANE_BIN, exe, fs::copy_options::overwrite_existing);
    original = testsupport::readAll(exe);
  }
  void TearDown() override {
    if (port) quit();
  }
  void startApp() {
    app = std::make_unique<testsupport::Proc>(
        exe,
        std::vector<std::string>{"--port=0", "--data-dir=" + d.file("data"), "--no-open", "--no-remote-log", "--mock",
                                 "--engine-dir=" SIM_ENGINE_DIR, "--lookup-server=" + service->baseUrl()},
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", d.file("rt")}, {"DISPLAY", ""}, {"HOME", d.path()},
                                           {"XDG_DATA_HOME", d.file("xdg")}, {"MARVANE_TEST_CA", ca}});
    auto url = app->readLine();
    ASSERT_TRUE(url);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*url, m, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/$")));
    port = std::stoi(m[1]);
  }
  std::string token() {
    httplib::Client c("127.0.0.1", port);
    auto page = c.Get("/");
    std::smatch t;
    if (!page || !std::regex_search(page->body, t, std::regex("__TOVRA_TOKEN__=\"([0-9a-f]+)\""))) return {};
    return t[1].str();
  }
  httplib::Result post(const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    return c.Post(path, {{"X-TOVRA-Token", token()}}, "{}", "application/json");
  }
  std::optional<json> state() {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1s);
    auto r = c.Get("/api/state");
    if (!r || r->status != 200) return std::nullopt;
    return json::parse(r->body);
  }
  std::optional<json> waitState(const std::function<bool(const json&)>& ok, std::chrono::milliseconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (auto s = state(); s && ok(*s)) return s;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  void quit() {
    (void)post("/api/quit");
    for (int i = 0; i < 100 && state(); ++i) std::this_thread::sleep_for(100ms);
    port = 0;
  }
  std::string log() { return testsupport::readAll(d.file("data/tovra.log")); }

  testsupport::TempDir d;
  vendorsim::TestKeys keys;
  std::string ca, exe, original;
  std::unique_ptr<vendorsim::StandIn> service;
  std::unique_ptr<testsupport::Proc> app;
  int port = 0;
};

}  // namespace

TEST_F(UpdateCycle, CheckDownloadSwapAndRestartOnTheSamePort) {
  // The published build: this binary with bytes after its end (ignored when it runs), so the
  // swapped file can be told from the original.
  const std::string next = original + std::string("\0marvane-next", 13);
  service->publishUpdate(keys, "latest.json", "tovra-update", 999999, next);
  startApp();
  const int firstPort = port;
  ASSERT_EQ(post("/api/update/check")->status, 200);
  auto ready = waitState([](const json& s) { return s["update"]["status"] == "ready"; });
  ASSERT_TRUE(ready) << log();
  EXPECT_EQ((*ready)["update"]["latest"], 999999);
  EXPECT_EQ(post("/api/update/apply")->status, 200) << log();
  // The old process ends by itself; the new one answers on the same port.
  EXPECT_EQ(app->wait(20s), 0) << log();
  auto after = waitState([](const json& s) { return s["update"]["status"] == "idle"; });
  ASSERT_TRUE(after) << log();
  EXPECT_EQ(port, firstPort);
  EXPECT_EQ(testsupport::readAll(exe), next);
  EXPECT_FALSE(fs::exists(exe + ".old"));  // removed by the new process's start
  EXPECT_FALSE(fs::exists(exe + ".new"));
  // The previous process's last word lands in the log after the new one opened it.
  EXPECT_NE(log().find("atualização: versão nova aberta; encerrando a anterior"), std::string::npos) << log();
}

TEST_F(UpdateCycle, ANewVersionThatEndsAtOnceIsRolledBack) {
  const std::string broken = "#!/bin/sh\nexit 3\n";
  service->publishUpdate(keys, "latest.json", "tovra-update", 999999, broken);
  startApp();
  ASSERT_EQ(post("/api/update/check")->status, 200);
  ASSERT_TRUE(waitState([](const json& s) { return s["update"]["status"] == "ready"; })) << log();
  EXPECT_EQ(post("/api/update/apply")->status, 200);
  EXPECT_EQ(app->wait(20s), 0) << log();
  auto back = waitState([](const json& s) { return s["update"]["status"] == "error"; });
  ASSERT_TRUE(back) << log();
  EXPECT_EQ((*back)["update"]["error"], "A versão nova não abriu; o aplicativo voltou para a versão anterior.");
  EXPECT_EQ(testsupport::readAll(exe), original);
  EXPECT_EQ(testsupport::readAll(exe + ".falhou"), broken);
}
