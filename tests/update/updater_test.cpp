// The self-update against the service stand-in: version numbers, the manifest's signature and limits,
// checking, the checked download with its state changes and every failure, the swap and its
// rollback, and the setup installer's own manifest.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "keys.h"
#include "stand_in.h"
#include "support/signing_keys.h"
#include "support/tempdir.h"
#include "update/updater.h"

using namespace marvane;
using namespace std::chrono_literals;
using nlohmann::json;
using vendorsim::Fault;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the file whole in binary, and gives an empty string when it cannot be opened.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Updates : public ::testing::Test {
 protected:
  // Keys are made once per suite. keys points into trust, so both are cleared together in
  // teardown.
  static void SetUpTestSuite() {
    trust = new testsupport::TrustedTestKeys();
    ASSERT_FALSE(trust->caPath.empty());
    keys = &trust->keys;
  }
  static void TearDownTestSuite() {
    delete trust;
    keys = nullptr;
  }
  void SetUp() override {
    server = std::make_unique<vendorsim::StandIn>(*keys);
    auto url = server->start();
    ASSERT_TRUE(url);
    exe = dir.file("marvane");
    // The current build's file holds "build 90" and is executable, so swaps can be checked by
    // content and mode.
    std::ofstream(exe) << "build 90";
    fs::permissions(exe, fs::perms(0755));
  }
  update::UpdaterConfig config() {
    update::UpdaterConfig c;
    c.base = server->baseUrl();
    c.current = 90;
    c.exe = exe;
    c.key = keys->publicKeyBase64;
    // Both callbacks append under mu, the lock the fixture's readers take as well.
    c.onState = [this](const update::UpdateState& s) {
      std::lock_guard lock(mu);
      states.push_back(s);
    };
    c.log = [this](const std::string& l) {
      std::lock_guard lock(mu);
      logs.push_back(l);
    };
    c.manifestTimeout = 3s;
    c.downloadTimeout = 3s;
    return c;
  }
  // Publishes build 91 whose manifest fields may be changed before signing.
  void publish(const std::string& bytes, const std::function<void(json&)>& change = nullptr,
               std::string_view kind = "tovra-update", const char* manifest = "latest.json") {
    // For example, "latest.json" stores the payload at /pacotes/latest.json.bin.
    const std::string path = std::string("/pacotes/") + manifest + ".bin";
    server->put(path, bytes);
    json m = {{"version", 91}, {"url", server->baseUrl() + path}, {"sha256", vendorsim::sha256Hex(bytes)},
              {"size", bytes.size()}, {"notes", {"Mais rápido", "Correções"}}};
    // The change runs before signing, so the altered values carry a valid signature. This tests
    // the limits, not the signature.
    if (change) change(m);
    server->put(std::string("/atualizacoes/") + manifest,
                vendorsim::signedUpdateManifest(*keys, kind, m["version"].get<int64_t>(), m["sha256"].get<std::string>(),
                                                m["size"].get<int64_t>(), m["url"].get<std::string>(),
                                                m["notes"].get<std::vector<std::string>>()));
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& s : states)
      if (out.empty() || out.back() != s.status) out.push_back(s.status);
    return out;
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(mu);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  static inline vendorsim::TestKeys* keys = nullptr;
  static inline testsupport::TrustedTestKeys* trust = nullptr;
  testsupport::TempDir dir;
  std::unique_ptr<vendorsim::StandIn> server;
  std::string exe;
  std::mutex mu;
  std::vector<update::UpdateState> states;
  std::vector<std::string> logs;
};

}  // namespace

TEST(UpdateVersion, ParseVersion) {
  // The last dot-separated field, trimmed, is the build. Letters, an empty field, a sign or a
  // value past int64 give 0.
  struct { const char* text; std::int64_t v; } cases[] = {{"90", 90},  {"1.2.90", 90}, {" 7 ", 7}, {"v1. 12 ", 12},
                                                          {"abc", 0},  {"1.x", 0},     {"", 0},    {"1.", 0},
                                                          {"-5", 0},   {"99999999999999999999", 0}};
  for (auto c : cases) EXPECT_EQ(update::parseVersion(c.text), c.v) << c.text;
}

TEST_F(Updates, DisabledWithoutKeyHttpsBaseOrBuildNumber) {
  for (auto edit : std::vector<std::function<void(update::UpdaterConfig&)>>{
           [](auto& c) { c.key.clear(); }, [](auto& c) { c.base = "http://127.0.0.1:1"; }, [](auto& c) { c.current = 0; }}) {
    auto c = config();
    edit(c);
    update::Updater u(c);
    u.init();
    EXPECT_EQ(u.state().status, "disabled");
    auto r = u.check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "atualização automática indisponível nesta versão");
    EXPECT_EQ(u.state().status, "disabled");
  }
  // Leftovers of an interrupted update go at start.
  std::ofstream(exe + ".old") << "x";
  std::ofstream(exe + ".new") << "y";
  update::Updater u(config());
  u.init();
  EXPECT_EQ(u.state().status, "idle");
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_FALSE(fs::exists(exe + ".new"));
}

TEST_F(Updates, CheckDownloadAndSwap) {
  std::string bytes(700'000, 'n');
  bytes[0] = '#';
  publish(bytes);
  update::Updater u(config());
  u.init();
  auto newer = u.check();
  ASSERT_TRUE(newer) << newer.error().text();
  EXPECT_TRUE(*newer);
  auto s = u.state();
  EXPECT_EQ(s.status, "available");
  EXPECT_EQ(s.latest, 91);
  EXPECT_EQ(s.notes, (std::vector<std::string>{"Mais rápido", "Correções"}));
  // progress is 0 until a download begins.
  EXPECT_EQ(s.toJson(), json::parse(R"({"status":"available","current":90,"latest":91,"notes":["Mais rápido","Correções"],"progress":0})"));
  EXPECT_TRUE(logged("atualização: versão 91 disponível (instalada 90)"));
  // The manifest request carries no-cache so an intermediate cache cannot serve a stale one.
  EXPECT_EQ(server->requests("/atualizacoes/latest.json").back().header("Cache-Control"), "no-cache");

  ASSERT_TRUE(u.download());
  EXPECT_EQ(u.state().status, "ready");
  EXPECT_EQ(u.state().progress, 100);
  EXPECT_EQ(readFile(exe + ".new"), bytes);
#ifndef _WIN32  // no permission to run on Windows
  EXPECT_NE(fs::status(exe + ".new").permissions() & fs::perms::owner_exec, fs::perms::none);
#endif
  EXPECT_TRUE(logged("atualização: versão 91 baixada e conferida"));
  // Progress only ever grows while downloading.
  {
    std::lock_guard lock(mu);
    int last = -1;
    for (const auto& st : states)
      if (st.status == "downloading") {
        EXPECT_GE(st.progress, last);
        last = st.progress;
      }
  }
  // A ready file is kept: no second download.
  server->clearRequests();
  ASSERT_TRUE(u.download());
  EXPECT_TRUE(server->requests().empty());

  ASSERT_TRUE(u.swap());
  EXPECT_EQ(u.state().status, "installing");
  EXPECT_EQ(readFile(exe), bytes);
  // The swap keeps the previous build as .old while the new one takes the application's name.
  EXPECT_EQ(readFile(exe + ".old"), "build 90");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"idle", "checking", "available", "downloading", "ready", "installing"}));

  // The same build again: up to date.
  auto c = config();
  // Equal to the published 91, so check gives false and the state becomes uptodate.
  c.current = 91;
  update::Updater same(c);
  same.init();
  auto again = same.check();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(same.state().status, "uptodate");
}

TEST_F(Updates, ManifestAttacksAreRefused) {
  const std::string bytes = "new build";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"signed as the installer", [&] { publish(bytes, nullptr, "tovra-setup"); }, "assinatura do manifesto não confere"},
      {"version changed after signing",
       [&] {
         publish(bytes);
         // A validly signed manifest whose version is raised afterwards.
         auto text = vendorsim::signedUpdateManifest(*keys, "tovra-update", 91, vendorsim::sha256Hex(bytes),
                                                     int64_t(bytes.size()), server->baseUrl() + "/pacotes/latest.json.bin");
         json j = json::parse(text);
         j["version"] = 92;
         server->put("/atualizacoes/latest.json", j.dump());
       },
       "assinatura do manifesto não confere"},
      {"size 0", [&] { publish(bytes, [](json& m) { m["size"] = 0; }); }, "manifesto com campos inválidos"},
      {"size past 200 MiB", [&] { publish(bytes, [](json& m) { m["size"] = 209715201; }); },
       "manifesto com campos inválidos"},
      {"version 0", [&] { publish(bytes, [](json& m) { m["version"] = 0; }); }, "manifesto com campos inválidos"},
      {"http url", [&] { publish(bytes, [](json& m) { m["url"] = "http://127.0.0.1:1/x"; }); },
       "manifesto com campos inválidos"},
      {"server error", [&] { server->put("/atualizacoes/latest.json", "{}"); server->fault("/atualizacoes/latest.json", Fault::status(500), 1); },
       "servidor respondeu 500"},
      {"not JSON", [&] { server->put("/atualizacoes/latest.json", "<html>"); }, "manifesto inválido: o texto não é JSON"},
  };
  for (const auto& c : cases) {
    c.arrange();
    update::Updater u(config());
    u.init();
    auto r = u.check();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.error) << c.what;
    EXPECT_EQ(u.state().status, "error") << c.what;
    // The user-facing text is the same for every manifest failure, while the returned error gives
    // the cause.
    EXPECT_EQ(u.state().error, "Não consegui consultar o servidor de atualizações. Confira a internet.") << c.what;
    // A failed check leaves nothing to download.
    auto d = u.download();
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "nenhuma versão nova para baixar");
  }
}

TEST_F(Updates, DownloadFailuresLeaveNothingAndKeepTheRunningBuild) {
  const std::string bytes(300'000, 'b');
  struct Case {
    const char* what;
    Fault fault;
    std::string message;
  } cases[] = {
      {"one byte longer", Fault::longerBody(), "O arquivo baixado é maior que o anunciado."},
      {"one byte shorter", Fault::shorterBody(), "O arquivo baixado não confere com a assinatura. Nada foi instalado."},
      {"flipped byte", Fault::flippedByte(), "O arquivo baixado não confere com a assinatura. Nada foi instalado."},
      {"endless", Fault::endlessBody(), "O arquivo baixado é maior que o anunciado."},
      {"status 500", Fault::status(500), "O servidor não entregou o arquivo da atualização."},
      {"redirect", Fault::redirect("https://localhost:1/x"), "O servidor não entregou o arquivo da atualização."},
      {"stalled", Fault::slowBody(10s), "O download foi interrompido. Tente de novo."},
  };
  for (const auto& c : cases) {
    publish(bytes);
    server->fault("/pacotes/latest.json.bin", c.fault, 1);
    update::Updater u(config());
    u.init();
    ASSERT_TRUE(u.check()) << c.what;
    auto st = u.download();
    ASSERT_FALSE(st) << c.what;
    // The returned error is the user message plus ": " and a detail, and the state holds the
    // message alone.
    EXPECT_TRUE(st.error().text().starts_with(c.message + ": ")) << c.what << ": " << st.error().text();
    EXPECT_EQ(u.state().status, "error") << c.what;
    EXPECT_EQ(u.state().error, c.message) << c.what;
    EXPECT_EQ(u.state().progress, 0) << c.what;
    // Each failure removes the partial file, and progress returns to 0.
    EXPECT_FALSE(fs::exists(exe + ".new")) << c.what;
    EXPECT_EQ(readFile(exe), "build 90") << c.what;
    EXPECT_FALSE(u.swap()) << c.what;
    // The next try succeeds (the fault was for one request).
    ASSERT_TRUE(u.download()) << c.what;
    fs::remove(exe + ".new");
  }
  // A folder that refuses the download.
  publish(bytes);
  auto cfg = config();
  // The parent folder does not exist, so the .new file cannot be written next to it.
  cfg.exe = dir.file("missing-folder/marvane");
  update::Updater u(cfg);
  u.init();
  ASSERT_TRUE(u.check());
  auto st = u.download();
  ASSERT_FALSE(st);
  EXPECT_EQ(u.state().error, "Não consegui gravar a atualização na pasta do aplicativo. Ela precisa permitir gravação.");
}

TEST_F(Updates, ASwapThatFailsHalfWayPutsTheRunningBuildBack) {
  publish("build 91");
  update::Updater u(config());
  u.init();
  ASSERT_TRUE(u.check());
  ASSERT_TRUE(u.download());
  fs::remove(exe + ".new");  // the second rename will fail
  auto st = u.swap();
  ASSERT_FALSE(st);
  // The failed second rename is rolled back, with the previous build restored and no .old left.
  EXPECT_EQ(readFile(exe), "build 90");
  EXPECT_FALSE(fs::exists(exe + ".old"));
  EXPECT_EQ(u.state().status, "error");
  EXPECT_EQ(u.state().error, "Não consegui trocar o arquivo do aplicativo.");
  // Never downloaded, so swap refuses.
  update::Updater none(config());
  auto r = none.swap();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "a atualização ainda não foi baixada");
}

TEST_F(Updates, TheSetupInstallerHasItsOwnManifest) {
  const std::string setup = "setup program";
  publish(setup, nullptr, "tovra-setup", "setup.json");
  update::Updater u(config());
  // The base with a trailing slash here and without one below must both work.
  auto m = u.fetchSetup({}, server->baseUrl() + "/", dir.file("setup"));
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(readFile(dir.file("setup")), setup);
#ifndef _WIN32  // no permission to run on Windows
  EXPECT_NE(fs::status(dir.file("setup")).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"signed as an update", [&] { publish(setup, nullptr, "tovra-update", "setup.json"); },
       "assinatura do instalador não confere"},
      {"http url", [&] { publish(setup, [](json& j) { j["url"] = "http://x/y"; }, "tovra-setup", "setup.json"); },
       "manifesto do instalador com campos inválidos"},
      {"not found", [&] { server->remove("/atualizacoes/setup.json"); }, "setup.json: servidor respondeu 404"},
      {"flipped byte",
       [&] {
         publish(setup, nullptr, "tovra-setup", "setup.json");
         server->fault("/pacotes/setup.json.bin", Fault::flippedByte(), 1);
       },
       "o instalador baixado não confere com a assinatura"},
      {"longer",
       [&] {
         publish(setup, nullptr, "tovra-setup", "setup.json");
         server->fault("/pacotes/setup.json.bin", Fault::longerBody(), 1);
       },
       "o instalador baixado não confere com a assinatura"},
      {"installer missing",
       [&] {
         publish(setup, nullptr, "tovra-setup", "setup.json");
         server->fault("/pacotes/setup.json.bin", Fault::status(404), 1);
       },
       "instalador: servidor respondeu 404"},
  };
  for (const auto& c : cases) {
    // Removed first so every case can show a failure writes no file.
    fs::remove(dir.file("setup"));
    c.arrange();
    auto r = u.fetchSetup({}, server->baseUrl(), dir.file("setup"));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(dir.file("setup"))) << c.what;
  }
}

#ifndef _WIN32  // the swap is run in a forked child
// A process killed at any step of the swap leaves a complete executable under the application's name
// (the previous build or the new one), and the next start cleans the rest.
TEST_F(Updates, AKillAtAnyStepOfTheSwapLeavesAWorkingExecutable) {
  // The three step names at which the child kills itself in turn.
  for (const char* at : {"keep-old", "replace", "done"}) {
    std::ofstream(exe, std::ios::trunc) << "build 90";
    publish("build 91");
    // The download happens here; only the swap runs in the child, which touches no network, so
    // nothing the stand-in's thread holds at the fork can stop it.
    auto c = config();
    // The child runs with no fixture callbacks, so it never takes mu.
    c.onState = nullptr;
    c.log = nullptr;
    const pid_t parent = ::getpid();
    c.onStep = [at, parent](std::string_view step) {
      // Only the forked child dies, and the parent's own calls pass through.
      if (step == at && ::getpid() != parent) raise(SIGKILL);
    };
    update::Updater u(c);
    u.init();
    ASSERT_TRUE(u.check() && u.download()) << at;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)u.swap();
      // _exit skips atexit and test teardown in the child. It is reached only if the step never
      // came.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by signal shows the chosen step was reached.
    ASSERT_TRUE(WIFSIGNALED(status)) << at;
    const std::string now = readFile(exe);
    EXPECT_TRUE(now == "build 90" || now == "build 91") << at << ": " << now;
    EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none) << at;
    if (std::string_view(at) == "done") {
      EXPECT_EQ(now, "build 91");
    }
    // A fresh updater's init must clear whatever the killed swap left.
    update::Updater next(config());
    next.init();
    EXPECT_FALSE(fs::exists(exe + ".old")) << at;
    EXPECT_FALSE(fs::exists(exe + ".new")) << at;
  }
}
#endif

// Closing the application during a download does not wait for it: a stop request ends it, also
// while the server sends nothing.
TEST_F(Updates, AStopRequestEndsAStalledDownload) {
  publish(std::string(100'000, 's'));
  server->fault("/pacotes/latest.json.bin", Fault::slowBody(30s), 1);
  auto c = config();
  // 60 s is far past the 300 ms stop, so only the stop can end the download early.
  c.downloadTimeout = 60s;
  update::Updater u(c);
  u.init();
  ASSERT_TRUE(u.check());
  std::stop_source stop;
  // Requests the stop from another thread after 300 ms, while download is blocked on the stalled
  // body.
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  // Without the stop the stalled body would still arrive whole within the time limit.
  auto st = u.download(stop.get_token());
  stopper.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(u.state().error, "O download foi interrompido. Tente de novo.");
  // A stopped download leaves no partial file.
  EXPECT_FALSE(fs::exists(exe + ".new"));
}
