// The Xbox platform through the session controller and the simulated engine: switching the console
// family and its refusals, the runtime downloaded from the vendor-service stand-in, the Microsoft
// sign-in (code, ready, a dropped request asked again, the time limit, cancel), sign-out, and the
// Xbox console search.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/profile_apply.h"
#include "core/xbox_runtime.h"
#include "platform/files.h"
#include "keys.h"
#include "main/real_fixture.h"
#include "support/signing_keys.h"
#include "stand_in.h"
#include "zip_builder.h"

using namespace realtest;
namespace fs = std::filesystem;

namespace {

// Each environment variable that a test sets to shape the simulated engine is listed here, so that
// TearDown can unset it. Without that, the setting would leak into the engine of the next test.
const char* kSimEnv[] = {"SIM_ENGINE_SIGNIN_MS", "SIM_ENGINE_SIGNIN_DROPS", "SIM_ENGINE_SIGNIN_SILENT",
                         "SIM_ENGINE_SIGNIN_NO_URI", "SIM_ENGINE_XBOX_RESTORE_MS", "SIM_ENGINE_XBOX_NONE"};

// Writes a placeholder file and creates its missing parent folders, so that the existence checks
// of the runtime pass.
void touch(const fs::path& p, const std::string& body = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << body;
}

// These are the three entries that the runtime check looks for. The fixture builds the same set in
// runtimeZip, and a later test removes one of them from this folder.
void makeRuntime(const fs::path& root) {
  touch(root / kXboxNode);
  touch(root / "packages/transport-xbox-sidecar/live/host.mjs");
  touch(root / "packages/transport-xbox-sidecar/dist/index.html");
}

// Turns a Status into its ApiError. When the status is a success, or the error is of another kind,
// the result is a static empty ApiError, so EXPECT lines can read status, code and message without
// branching.
const ApiError& apiOf(const Status& st) {
  static const ApiError none{};
  if (st) return none;
  const ApiError* api = st.error().as<ApiError>();
  return api ? *api : none;
}

class Xbox : public RealFixture {
 protected:
  static void SetUpTestSuite() {
    trust_ = new testsupport::TrustedTestKeys();
    ASSERT_FALSE(trust_->caPath.empty());
    keys_ = &trust_->keys;
  }
  static void TearDownTestSuite() {
    delete trust_;
    keys_ = nullptr;
  }
  // The environment variables are unset after the base teardown, so that every test starts its
  // engine without another test's simulator settings.
  void TearDown() override {
    RealFixture::TearDown();
    for (const char* v : kSimEnv) unsetenv(v);
  }

  std::string engineDir() { return dir_.file("motor"); }
  std::string runtimeBesideEngine() { return engineDir() + "/xbox-runtime"; }

  // The real mode over the simulated engine in a folder of its own (so that a runtime can lie beside
  // it), with the stand-in as the package service and short sign-in waits.
  void makeXbox(bool runtime) {
    fs::create_directories(engineDir());
    // The engine is linked into a folder of its own, so that a runtime can be placed beside it
    // without touching SIM_ENGINE_DIR.
    fs::create_symlink(SIM_ENGINE_DIR "/stravo-engine", engineDir() + "/stravo-engine");
    if (runtime) makeRuntime(runtimeBesideEngine());
    server_ = std::make_unique<vendorsim::StandIn>(*keys_);
    auto url = server_->start();
    ASSERT_TRUE(url);
    svc_.baseUrl = *url + "/";
    svc_.publicKey = keys_->publicKeyBase64;
    svc_.root = dir_.file("pacotes");
    svc_.latestTimeout = svc_.manifestTimeout = svc_.downloadTimeout = 10s;
    make(false, engineDir(), [this](RealConfig& c) { c.packageService = svc_; });
    // The first value is the sign-in limit; the timeout test shortens it to 600 ms, and the cancel
    // test relies on these 10 s.
    real_->xbox().setWaits(XboxWaits{10s, 50ms, 20ms, 300ms, 10ms, 300ms});
  }
  // Switches to Xbox and waits for the engine started for it.
  void toXbox() {
    ASSERT_TRUE(real_->setPlatform("xbox"));
    // The switch is done only once the log names the Xbox console and a client to the restarted
    // engine exists.
    ASSERT_TRUE(waitFor([&](const json&) { return log_.count("console Xbox") >= 1 && real_->client(); }, 10s))
        << log_.text();
  }
  // Polls the state every 20 ms until the predicate holds or the limit passes. It returns false on
  // timeout, so callers wrap it in ASSERT_TRUE.
  bool waitFor(const std::function<bool(const json&)>& ok, std::chrono::milliseconds limit = 5s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (ok(state())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The archive holds every runtime entry the check needs, plus a 600000-byte filler entry.
  std::string runtimeZip() {
    return vendorsim::buildZip({{.name = "packages/transport-xbox-sidecar/live/host.mjs", .data = "host"},
                                {.name = "packages/transport-xbox-sidecar/dist/index.html", .data = "<html>"},
                                {.name = kXboxNode, .data = "node"},
                                {.name = "LICENSE", .data = std::string(600000, 'l')}});
  }

  // Owned by trust_ and set in SetUpTestSuite; both are cleared in TearDownTestSuite.
  static vendorsim::TestKeys* keys_;
  static testsupport::TrustedTestKeys* trust_;
  std::unique_ptr<vendorsim::StandIn> server_;
  engine::PackageService svc_;
};

vendorsim::TestKeys* Xbox::keys_ = nullptr;
testsupport::TrustedTestKeys* Xbox::trust_ = nullptr;

TEST_F(RealFixture, PlatformSwitchAndItsRefusals) {
  make();
  auto bad = real_->setPlatform("wii");
  EXPECT_EQ(apiOf(bad).status, 400);
  EXPECT_EQ(apiOf(bad).message, "Console inválido: use ps ou xbox.");
  // Choosing the platform that is already active succeeds but logs no switch.
  ASSERT_TRUE(real_->setPlatform("ps"));  // already there: nothing happens
  EXPECT_EQ(log_.count("console: trocado"), 0);

  // A connected session blocks the switch, and the Xbox flag stays off.
  hub_.update([](State& s) { s.session.state = "connected"; });
  auto busy = real_->setPlatform("xbox");
  EXPECT_EQ(apiOf(busy).code, "ALREADY_CONNECTED");
  EXPECT_EQ(apiOf(busy).message, "Pare a conexão atual antes de trocar de console.");
  EXPECT_FALSE(xboxPlatform().load());

  // The PlayStation button names are kept, so the test can check later that they change and then
  // come back.
  json psKeys = state()["keys"];
  // Stale consoles, search and errors are planted, so the test can prove that switching clears
  // them.
  hub_.update([](State& s) {
    s.session.state = "idle";
    s.session.error = "erro antigo";
    s.consoles = std::vector<Console>{{"sim-ps5", "PS5", "127.0.0.1", "ps5", "on", true}};
    s.searching = true;
    s.pairing.error = "pareamento antigo";
  });
  ASSERT_TRUE(real_->setPlatform("xbox"));
  json s = state();
  EXPECT_EQ(s["platform"], "xbox");
  EXPECT_EQ(s["settings"]["platform"], "xbox");
  EXPECT_TRUE(s["consoles"].empty());
  EXPECT_FALSE(s["searching"].get<bool>());
  EXPECT_TRUE(s["pairing"]["error"].is_null());
  EXPECT_TRUE(s["session"]["error"].is_null());
  EXPECT_EQ(s["xbox"]["auth"], "signed_out");
  EXPECT_NE(s["keys"], psKeys);  // Xbox button names
  EXPECT_TRUE(xboxPlatform().load());
  EXPECT_EQ(log_.count("console: trocado para Xbox; reiniciando o motor"), 1);
  auto saved = platform::readFile(dir_.file("data/settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"xbox\""), std::string::npos);
  // The simulated engine needs no runtime: nothing is downloaded.
  EXPECT_TRUE(s["xbox"]["download"].is_null());

  // Leaving Xbox while a code is on screen is refused; while only waiting, the wait is dropped.
  hub_.update([](State& s) { s.xbox.auth = "code"; });
  // A code on screen refuses the switch back, but waiting_code is only a wait: the switch goes
  // ahead and resets auth and error.
  auto code = real_->setPlatform("ps");
  EXPECT_EQ(apiOf(code).code, "XBOX_SIGNIN_BUSY");
  EXPECT_EQ(apiOf(code).message, "Termine o login da Microsoft (ou clique em Cancelar) antes de trocar de console.");
  hub_.update([](State& s) {
    s.xbox.auth = "waiting_code";
    s.xbox.error = "algo";
  });
  ASSERT_TRUE(real_->setPlatform("ps"));
  s = state();
  EXPECT_EQ(s["platform"], "ps");
  EXPECT_EQ(s["xbox"]["auth"], "signed_out");
  EXPECT_TRUE(s["xbox"]["error"].is_null());
  EXPECT_EQ(s["keys"], psKeys);
  EXPECT_FALSE(xboxPlatform().load());
  EXPECT_EQ(log_.count("console: trocado para PlayStation; reiniciando o motor"), 1);
}

TEST_F(RealFixture, SignInAndSignOutNeedTheXbox) {
  make();
  // Sign-in, cancel and sign-out all give the same NOT_XBOX refusal while the platform is
  // PlayStation.
  for (auto st : {real_->xboxSignIn(false), real_->xboxSignIn(true), real_->xboxSignOut()}) {
    EXPECT_EQ(apiOf(st).code, "NOT_XBOX");
    EXPECT_EQ(apiOf(st).message, "Escolha o Xbox primeiro.");
  }
}

TEST_F(Xbox, MissingRuntimeIsDownloadedWithProgressAndTheEngineRestartsWithIt) {
  makeXbox(false);
  server_->publish(*keys_, "xbox.json", "tovra-xbox", "1.0.0", runtimeZip());
  // The one download of the archive is slowed by 1.5 s, so that it is still running when the
  // sign-in and the second download are tried.
  server_->fault("/pacotes/xbox-1.0.0.zip", vendorsim::Fault::slowBody(1500ms), 1);
  ASSERT_TRUE(real_->setPlatform("xbox"));
  json s = state();
  EXPECT_FALSE(s["xbox"]["runtime"].get<bool>());
  EXPECT_EQ(s["xbox"]["runtime_missing"], runtimeBesideEngine());
  ASSERT_TRUE(waitFor([](const json& s) { return !s["xbox"]["download"].is_null(); }));
  // While it downloads, the sign-in says so with the percentage.
  auto busy = real_->xboxSignIn(false);
  EXPECT_EQ(apiOf(busy).code, "XBOX_RUNTIME_DOWNLOADING");
  EXPECT_TRUE(apiOf(busy).message.starts_with("Baixando o componente do Xbox (")) << apiOf(busy).message;
  EXPECT_TRUE(apiOf(busy).message.ends_with("%). Espere terminar e tente de novo.")) << apiOf(busy).message;
  // A second request while one runs reports success but adds no request; the single request
  // counted below proves it.
  EXPECT_TRUE(real_->downloadXbox());  // a second download does not start

  ASSERT_TRUE(waitFor([](const json& s) { return s["xbox"]["runtime"] == true && s["xbox"]["download"].is_null(); },
                      20s))
      << log_.text();
  s = state();
  EXPECT_TRUE(s["xbox"]["runtime_missing"].is_null());
  EXPECT_TRUE(s["xbox"]["download_error"].is_null());
  EXPECT_EQ(log_.count("xbox: runtime não encontrado neste PC; baixando do servidor"), 1);
  EXPECT_EQ(log_.count("xbox: runtime baixado e conferido em"), 1);
  EXPECT_EQ(server_->requests("/pacotes/xbox-1.0.0.zip").size(), 1u);
  // The runtime goes to the service's install folder. There, an empty name from
  // xboxRuntimeMissingEntry means no entry is missing.
  const std::string folder = engine::installFolder(svc_, engine::xboxRuntime());
  EXPECT_EQ(xboxRuntimeMissingEntry(folder), "");
  // The engine runs with the downloaded runtime.
  EXPECT_TRUE(waitFor([&](const json&) { return real_->engine().xboxRoot() == folder && real_->client(); }, 10s))
      << real_->engine().xboxRoot() << "\n" << log_.text();
}

TEST_F(Xbox, FailedDownloadIsShownAndAnIncompletePackageIsRefused) {
  makeXbox(false);
  ASSERT_TRUE(real_->downloadXbox());  // nothing published: 404
  ASSERT_TRUE(waitFor([](const json& s) { return !s["xbox"]["download_error"].is_null(); }, 10s));
  json s = state();
  EXPECT_EQ(s["xbox"]["download_error"],
            "Não consegui baixar o componente do Xbox: o servidor não entregou o pacote (HTTP 404). Confira a "
            "internet e tente de novo.");
  EXPECT_TRUE(s["xbox"]["download"].is_null());
  EXPECT_EQ(log_.count("xbox: download do runtime falhou:"), 1);

  // This package lacks dist/index.html, so it is refused as incomplete, the message names the
  // missing path and runtime stays false.
  server_->publish(*keys_, "xbox.json", "tovra-xbox", "1.0.0",
                   vendorsim::buildZip({{.name = kXboxNode, .data = "node"},
                                        {.name = "packages/transport-xbox-sidecar/live/host.mjs", .data = "h"}}));
  ASSERT_TRUE(real_->downloadXbox());
  ASSERT_TRUE(waitFor([](const json& s) {
    return s["xbox"]["download"].is_null() && s["xbox"]["download_error"].is_string() &&
           s["xbox"]["download_error"].get<std::string>().find("incompleto") != std::string::npos;
  }, 10s)) << state()["xbox"].dump();
  EXPECT_NE(state()["xbox"]["download_error"].get<std::string>().find(
                "falta packages/transport-xbox-sidecar/dist/index.html"),
            std::string::npos);
  EXPECT_FALSE(state()["xbox"]["runtime"].get<bool>());
}

TEST_F(Xbox, RuntimeBesideTheEngineWithoutTheSidecarPageNamesThatFile) {
  makeXbox(true);
  fs::remove(runtimeBesideEngine() + "/packages/transport-xbox-sidecar/dist/index.html");
  // With the sidecar page removed, the check yields nullopt and runtime_missing points at the
  // exact absent file.
  EXPECT_EQ(real_->xbox().checkXboxRuntime(), std::nullopt);
  EXPECT_EQ(state()["xbox"]["runtime_missing"],
            runtimeBesideEngine() + "/packages/transport-xbox-sidecar/dist/index.html");
}

TEST_F(Xbox, CodeCardThenCancel) {
  // The code comes at once and the engine sends no address, so the card must still show
  // kDeviceLoginUri.
  setenv("SIM_ENGINE_SIGNIN_MS", "0", 1);
  setenv("SIM_ENGINE_SIGNIN_NO_URI", "1", 1);
  makeXbox(true);
  toXbox();
  ASSERT_TRUE(real_->xboxSignIn(false)) << log_.text();
  json x = state()["xbox"];
  EXPECT_EQ(x["auth"], "code");
  EXPECT_EQ(x["code"].get<std::string>().size(), 8u);
  EXPECT_EQ(x["uri"], kDeviceLoginUri);
  EXPECT_TRUE(x["runtime"].get<bool>());

  // The argument true cancels; it wipes the code and the address along with the state.
  ASSERT_TRUE(real_->xboxSignIn(true));
  x = state()["xbox"];
  EXPECT_EQ(x["auth"], "signed_out");
  EXPECT_TRUE(x["code"].is_null());
  EXPECT_TRUE(x["uri"].is_null());
}

TEST_F(Xbox, ReadyThenSearchFindsThePairedXboxThenSignOut) {
  setenv("SIM_ENGINE_SIGNIN_MS", "150", 1);
  makeXbox(true);
  toXbox();
  // Before the sign-in the search asks for it without asking the engine.
  auto early = real_->discover("");
  EXPECT_EQ(apiOf(early).code, "XBOX_AUTH_REQUIRED");
  EXPECT_EQ(apiOf(early).message, "Entre com a sua conta Microsoft (a mesma do Xbox) antes de continuar.");

  ASSERT_TRUE(real_->xboxSignIn(false));
  ASSERT_TRUE(waitFor([](const json& s) { return s["xbox"]["auth"] == "ready"; })) << state()["xbox"].dump();
  json x = state()["xbox"];
  EXPECT_EQ(x["gamertag"], "JogadorSimulado");
  EXPECT_TRUE(x["saved"].get<bool>());
  EXPECT_TRUE(x["error"].is_null());

  ASSERT_TRUE(real_->discover("")) << log_.text();
  json consoles = state()["consoles"];
  ASSERT_EQ(consoles.size(), 1u);
  EXPECT_EQ(consoles[0]["kind"], "xbox");
  EXPECT_TRUE(consoles[0]["paired"].get<bool>());

  ASSERT_TRUE(real_->xboxSignOut());
  x = state()["xbox"];
  EXPECT_EQ(x["auth"], "signed_out");
  EXPECT_FALSE(x["saved"].get<bool>());
  EXPECT_TRUE(x["gamertag"].is_null());
  // Signing out keeps the found console but marks it as no longer paired.
  EXPECT_FALSE(state()["consoles"][0]["paired"].get<bool>());
  // Nobody signed in: the engine's XBOX_AUTH_REQUIRED counts as signed out.
  EXPECT_TRUE(real_->xboxSignOut());
}

TEST_F(Xbox, DroppedRequestIsAskedAgain) {
  setenv("SIM_ENGINE_SIGNIN_MS", "0", 1);
  // One drop of the request costs one retry, logged as (1/2); a (2/2) line would mean a needless
  // second retry.
  setenv("SIM_ENGINE_SIGNIN_DROPS", "1", 1);
  makeXbox(true);
  toXbox();
  ASSERT_TRUE(real_->xboxSignIn(false)) << log_.text();
  EXPECT_EQ(state()["xbox"]["auth"], "code");
  EXPECT_EQ(log_.count("xbox: o login caiu em \"signed_out\" sem código (componente ainda abrindo); pedindo de novo "
                       "em 4 s (1/2)"),
            1)
      << log_.text();
  EXPECT_EQ(log_.count("(2/2)"), 0);
}

TEST_F(Xbox, RequestDroppingThreeTimesFails) {
  // Nine drops outlast the retries: two are logged, (1/2) and (2/2), then the sign-in fails with
  // 502 and no (3/2) line.
  setenv("SIM_ENGINE_SIGNIN_DROPS", "9", 1);
  makeXbox(true);
  toXbox();
  auto st = real_->xboxSignIn(false);
  EXPECT_EQ(apiOf(st).status, 502);
  EXPECT_EQ(apiOf(st).code, "XBOX_SIGNIN_FAILED");
  EXPECT_EQ(apiOf(st).message, "O login da conta Microsoft não terminou. Tente de novo.");
  EXPECT_EQ(log_.count("pedindo de novo em 4 s (1/2)"), 1) << log_.text();
  EXPECT_EQ(log_.count("pedindo de novo em 4 s (2/2)"), 1);
  EXPECT_EQ(log_.count("pedindo de novo em 4 s (3/2)"), 0);
}

TEST_F(Xbox, NoCodeInTimeEndsWithTheTimeoutAndCancelsTheRequest) {
  setenv("SIM_ENGINE_SIGNIN_SILENT", "1", 1);
  makeXbox(true);
  // The engine stays silent, so with a 600-ms limit the sign-in ends in 504. The error stays shown
  // and the engine log records the cancellation.
  real_->xbox().setWaits(XboxWaits{600ms, 50ms, 20ms, 300ms, 10ms, 300ms});
  toXbox();
  auto st = real_->xboxSignIn(false);
  const char* text =
      "A Microsoft não mandou o código de login. Confira a internet e tente de novo. Se continuar, o componente do "
      "Xbox (xbox-runtime) pode estar incompleto.";
  EXPECT_EQ(apiOf(st).status, 504);
  EXPECT_EQ(apiOf(st).code, "XBOX_SIGNIN_TIMEOUT");
  EXPECT_EQ(apiOf(st).message, text);
  json x = state()["xbox"];
  EXPECT_EQ(x["auth"], "signed_out");
  EXPECT_EQ(x["error"], text);
  EXPECT_NE(platform::readFile(dir_.file("data/engine.log")).value_or("").find("xbox: login cancelado"),
            std::string::npos);
}

TEST_F(Xbox, CancelEndsAWaitingSignInQuietly) {
  setenv("SIM_ENGINE_SIGNIN_SILENT", "1", 1);
  makeXbox(true);
  toXbox();
  std::optional<Status> first;
  // The sign-in blocks while waiting for a code, so it runs on another thread while the main
  // thread cancels it; the blocked call then returns success, not an error.
  std::thread t([&] { first = real_->xboxSignIn(false); });
  ASSERT_TRUE(waitFor([](const json& s) { return s["xbox"]["auth"] == "waiting_code"; }));
  ASSERT_TRUE(real_->xboxSignIn(true));
  t.join();  // well before the 10-s limit of this fixture
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  EXPECT_EQ(state()["xbox"]["auth"], "signed_out");
}

TEST_F(Xbox, SearchWaitsForARestoredLoginAndNamesAnAccountWithoutXbox) {
  setenv("SIM_ENGINE_SIGNIN_MS", "50", 1);
  // The restarted engine takes 400 ms to restore the saved login, so the first search meets
  // XBOX_AUTH_REQUIRED and is retried after 4 s while the shown auth stays ready.
  setenv("SIM_ENGINE_XBOX_RESTORE_MS", "400", 1);
  makeXbox(true);
  toXbox();
  ASSERT_TRUE(real_->xboxSignIn(false));
  ASSERT_TRUE(waitFor([](const json& s) { return s["xbox"]["auth"] == "ready"; }));
  // A new engine takes a while to bring the saved login back; the shown state stays ready.
  real_->restartEngine();
  ASSERT_TRUE(real_->client());
  ASSERT_TRUE(real_->discover("")) << log_.text();
  EXPECT_GE(log_.count("xbox: busca sem resposta (XBOX_AUTH_REQUIRED); o login ainda pode estar abrindo, buscando "
                       "de novo em 4 s (1/2)"),
            1)
      << log_.text();
  EXPECT_EQ(state()["xbox"]["auth"], "ready");

  // An account with no Xbox gives DISCOVERY_NONE, and the unchanged count of retry lines shows
  // that this answer is not retried.
  setenv("SIM_ENGINE_XBOX_NONE", "account", 1);
  unsetenv("SIM_ENGINE_XBOX_RESTORE_MS");
  real_->restartEngine();
  int before = log_.count("xbox: busca sem resposta");
  auto none = real_->discover("");
  EXPECT_EQ(apiOf(none).code, "DISCOVERY_NONE");
  EXPECT_EQ(apiOf(none).message,
            "A sua conta Microsoft não tem nenhum Xbox. No Xbox, entre com a mesma conta em que você entrou aqui e "
            "tente de novo.");
  EXPECT_EQ(log_.count("xbox: busca sem resposta"), before);  // a detailed answer is not asked again
  EXPECT_TRUE(state()["consoles"].empty());
}

}  // namespace
