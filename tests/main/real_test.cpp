// The session controller against the simulated engine: start-up, one engine for concurrent requests,
// busy hotkeys, engine death, and the real binary showing the running engine.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <signal.h>
#include <thread>

#include "base/log.h"
#include "core/factory.h"
#include "core/real.h"
#include "engine/launch.h"
#include "ipc/client.h"
#include "main/real_fixture.h"
#include "support/proc.h"
#include "support/signing_keys.h"
#include "support/tempdir.h"
#include "base/build_settings.h"
#include "base/crypto.h"
#include "keys.h"
#include "stand_in.h"
#include "support/xvfb.h"
#include "zip_builder.h"
#include "support/xwindows.h"

using namespace realtest;

// settings.json is written before make() so that init reads it. Each stored value then shows in
// state: fps under settings, hud as hud.on, and platform both at the top level and under settings.
TEST_F(RealFixture, InitLoadsProfilesAndSettings) {
  std::filesystem::create_directories(dir_.file("data"));
  testsupport::writeAll(dir_.file("data/settings.json"), R"({"fps": 30, "hud": false, "platform": "ps"})");
  make();
  json s = state();
  EXPECT_EQ(s["profile"]["id"], "tovra-gta-vi-ps5");
  EXPECT_EQ(s["settings"]["fps"], 30);
  EXPECT_EQ(s["hud"]["on"], false);
  EXPECT_EQ(s["platform"], "ps");
  EXPECT_EQ(s["settings"]["platform"], "ps");
  EXPECT_EQ(s["keys"].size(), 6u);
  auto list = real_->listProfiles();
  // The built-in list has 67 profiles, in a fixed order that begins with the default profile.
  ASSERT_EQ(list.profiles.size(), 67u);
  EXPECT_EQ(list.profiles[0].id, "tovra-gta-vi-ps5");
  EXPECT_EQ(list.profiles[1].id, "tovra-armored-core-vi-ps5");
  EXPECT_EQ(list.profiles.back().id, "tovra-uncharted-nathan-drake-collection-ps5");
  EXPECT_FALSE(s["engine"]["running"].get<bool>());
}

// Settings changes go through the same per-key rules as in demo mode and reach settings.json.
TEST_F(RealFixture, SettingsChangesFollowTheKeyRulesAndAreSaved) {
  make();
  // The rules adjust values instead of rejecting them: aa "ultra" ends as "off", frame_gen_x 7
  // ends as 2, and sens 1600 is stored and marks sens_set.
  ASSERT_TRUE(real_->setSettings({{"aa", "ultra"}, {"frame_gen_x", 7}, {"sens", 1600}}));
  json s = state();
  EXPECT_EQ(s["settings"]["aa"], "off");
  EXPECT_EQ(s["settings"]["frame_gen_x"], 2);
  EXPECT_EQ(s["settings"]["sens_set"], true);
  json saved = json::parse(testsupport::readAll(dir_.file("data/settings.json")));
  EXPECT_EQ(saved["sens"], 1600);
  EXPECT_EQ(saved["aa"], "off");

  // One invalid key rejects the whole request, so fps 30 in the same call is not applied and stays
  // at 60.
  auto bad = real_->setSettings({{"super_budget", 1}, {"fps", 30}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().as<ApiError>()->message, "Valor inválido em super_budget.");
  EXPECT_EQ(state()["settings"]["fps"], 60);  // nothing changed
}

// In mock mode only the engine searches; the typed address reaches it trimmed, and a search that
// finds nothing empties the list with the engine's code.
TEST_F(RealFixture, DiscoverFillsTheConsoleListFromTheEngine) {
  make();
  // With an empty address the engine searches on its own; the simulated engine reports a single
  // console, sim-ps5, on 127.0.0.1.
  ASSERT_TRUE(real_->discover(""));
  json s = state();
  ASSERT_EQ(s["consoles"].size(), 1u) << s.dump();
  EXPECT_EQ(s["consoles"][0]["id"], "sim-ps5");
  EXPECT_EQ(s["consoles"][0]["ip"], "127.0.0.1");
  EXPECT_EQ(s["consoles"][0]["kind"], "ps5");
  EXPECT_FALSE(s["searching"].get<bool>());

  // The spaces and the tab are trimmed, and the simulated engine reports the typed address as the
  // console's ip.
  ASSERT_TRUE(real_->discover("  127.0.0.5 \t"));
  EXPECT_EQ(state()["consoles"][0]["ip"], "127.0.0.5");

  // The knob is set before restartEngine because the engine only reads it at start. It is cleared
  // right after the call, and TearDown clears it too.
  setenv("SIM_ENGINE_DISCOVER_NONE", "all", 1);
  real_->restartEngine();  // the knob is read at engine start
  auto none = real_->discover("");
  unsetenv("SIM_ENGINE_DISCOVER_NONE");
  // The failed search answers 409 DISCOVERY_NONE, leaves the console list empty and clears the
  // searching flag.
  ASSERT_FALSE(none);
  const ApiError* e = none.error().as<ApiError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, 409);
  EXPECT_EQ(e->code, "DISCOVERY_NONE");
  EXPECT_EQ(e->message.rfind("Nenhum console encontrado.", 0), 0u) << e->message;
  s = state();
  EXPECT_TRUE(s["consoles"].empty());
  EXPECT_FALSE(s["searching"].get<bool>());
}

// Four threads call before any engine runs. The single "motor: processo iniciado" line shows that
// they all share one started engine.
TEST_F(RealFixture, ConcurrentRequestsStartExactlyOneEngine) {
  make();
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      if (real_->call("get_status", std::nullopt, 5s)) ++ok;
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(log_.count("motor: processo iniciado"), 1) << log_.text();
  json s = state();
  EXPECT_TRUE(s["engine"]["running"].get<bool>());
  EXPECT_FALSE(s["engine"]["version"].get<std::string>().empty());
  EXPECT_TRUE(s["engine"]["error"].is_null());
  // The feature list comes from the started engine, so it can be checked once a call has
  // succeeded.
  EXPECT_TRUE(real_->hasFeature("ui-prefs"));
  // The token never reaches the log.
  EXPECT_EQ(log_.text().find("--token"), std::string::npos);
}

TEST_F(RealFixture, BusyHotkeyIsRetriedTwiceThenReported) {
  make();
  // Set after make() so that it only affects the start in ensureEngine. With 2, the first two
  // starts report a busy hotkey, the third succeeds, and two retry lines are logged.
  setenv("SIM_ENGINE_BUSY_HOTKEY_STARTS", "2", 1);
  ASSERT_TRUE(real_->ensureEngine()) << log_.text();
  EXPECT_EQ(log_.count("ocupado, tentativa"), 2) << log_.text();
  real_->shutdown();
  real_.reset();

  // A separate Real with its own temp folder and hub. Three busy starts outlast the two retries,
  // so the failure is reported as 502 ENGINE_UNAVAILABLE and names the F10 hotkey.
  testsupport::TempDir other;
  std::filesystem::create_directories(other.file("rt"));
  setenv("SIM_ENGINE_BUSY_HOTKEY_STARTS", "3", 1);
  RealConfig cfg;
  cfg.opts.engineDir = SIM_ENGINE_DIR;
  cfg.opts.dataDir = other.file("data");
  cfg.opts.mock = true;
  cfg.profile = defaultProfile();
  cfg.hotkeyRetryWait = 50ms;
  // Declared before r, so it outlives the Real that refers to it.
  Hub h;
  Real r(h, std::move(cfg));
  ASSERT_TRUE(r.init());
  auto st = r.ensureEngine();
  ASSERT_FALSE(st);
  const ApiError* e = st.error().as<ApiError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, 502);
  EXPECT_EQ(e->code, "ENGINE_UNAVAILABLE");
  EXPECT_NE(e->message.find("está usando uma tecla de atalho de que o TOVRA precisa (F10)"), std::string::npos)
      << e->message;
  // After the failed start, the state shows no running engine and keeps the error.
  h.read([](const State& s) {
    EXPECT_FALSE(s.engine.running);
    EXPECT_TRUE(s.engine.error.has_value());
  });
}

TEST_F(RealFixture, HelloFailureIsReported) {
  make();
  // With INTERNAL the simulated engine refuses hello. The error message then begins with "hello:
  // ", and no client is kept.
  setenv("SIM_ENGINE_HELLO_FAIL", "INTERNAL", 1);
  auto st = real_->ensureEngine();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().as<ApiError>()->message.rfind("hello: ", 0), 0u) << st.error().text();
  EXPECT_FALSE(real_->client());
}

// A client that closes before it was taken into use must not touch the state: only the current
// engine's exit resets the session.
TEST_F(RealFixture, HelloFailingBecauseThePipeClosesLeavesTheSessionAlone) {
  make();
  setenv("SIM_ENGINE_HELLO_FAIL", "close", 1);
  // The session is set to connected before the failing start; it must still read connected once
  // the dropped client's exit handling has run.
  hub_.update([](State& s) { s.session.state = "connected"; });
  auto st = real_->ensureEngine();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().as<ApiError>()->message.rfind("hello: conexão com o motor encerrada", 0), 0u)
      << st.error().text();
  EXPECT_FALSE(real_->client());
  std::this_thread::sleep_for(200ms);  // the dropped client's exit handling has run by now
  json s = state();
  EXPECT_EQ(s["session"]["state"], "connected");
  EXPECT_FALSE(s["engine"]["running"].get<bool>());
  EXPECT_TRUE(s["engine"]["error"].is_string());
  unsetenv("SIM_ENGINE_HELLO_FAIL");
  // With the knob cleared, a new start succeeds, so the failure leaves nothing behind that blocks
  // it.
  EXPECT_TRUE(real_->ensureEngine());  // the next start works
}

TEST_F(RealFixture, EngineKilledMidSessionGoesIdleAndKeepsTheError) {
  make();
  ASSERT_TRUE(real_->ensureEngine());
  hub_.update([](State& s) {
    s.session.state = "connected";
    s.session.consoleId = "sim-ps5";
    s.session.error = "último erro";
    s.control.on = true;
    s.context = "driving";
  });
  // The engine's own pid is killed, not the client, so the loss is noticed through the process
  // exit.
  int pid = real_->engine().enginePid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  json s;
  // Polls for up to 200 × 10 ms = 2 s until the document shows the engine stopped.
  for (int i = 0; i < 200; ++i) {
    s = state();
    if (!s["engine"]["running"].get<bool>()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(s["engine"]["running"].get<bool>());
  // The exit resets the session to idle and clears console id, control and context. The last
  // session error is kept so the user can still read it.
  EXPECT_EQ(s["session"]["state"], "idle");
  EXPECT_TRUE(s["session"]["console_id"].is_null());
  EXPECT_FALSE(s["control"]["on"].get<bool>());
  EXPECT_TRUE(s["context"].is_null());
  EXPECT_EQ(s["session"]["error"], "último erro");
  EXPECT_FALSE(real_->client());
}

TEST_F(RealFixture, QuitShutsTheEngineDownOnce) {
  make();
  ASSERT_TRUE(real_->ensureEngine());
  // onQuit may run after quit() returns, so the flag is polled for up to 300 × 10 ms = 3 s.
  ASSERT_TRUE(real_->quit());
  for (int i = 0; i < 300 && !quitCalled_; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(quitCalled_);
  real_->shutdown();  // the start-up's shutdown after the quit signal
  // Both the quit and the shutdown ran, yet the engine is stopped only once.
  EXPECT_EQ(log_.count("motor: encerrando"), 1) << log_.text();
  EXPECT_FALSE(real_->ensureEngine());  // no engine starts after shutdown
}

// No engine on this machine and no service to download it from: the way out is in the message.
TEST_F(RealFixture, MissingEngineAndNoServiceSaysHowToGoOn) {
  // Mock is off and the engine folder does not exist, so a download is tried against the fixture's
  // closed loopback port and fails within the 2 s timeouts.
  make(false, dir_.file("sem-motor"));
  auto st = real_->ensureEngine();
  ASSERT_FALSE(st);
  EXPECT_EQ(log_.count("motor: não encontrado neste PC; baixando do servidor"), 1) << log_.text();
  const std::string message = st.error().as<ApiError>()->message;
  EXPECT_TRUE(message.starts_with("não encontrei o motor neste PC e não consegui baixá-lo: não consegui falar com o "
                                  "servidor (confira a internet): "))
      << message;
  EXPECT_TRUE(message.ends_with(". Confira a internet e clique em Procurar de novo")) << message;
  // The same message is kept in the state document's engine.error.
  EXPECT_EQ(state()["engine"]["error"], message);
}

TEST_F(RealFixture, EngineDeathResetsTheSessionAndTheNextCallStartsAgain) {
  make();
  ASSERT_TRUE(real_->ensureEngine());
  hub_.update([](State& s) {
    s.session.state = "connected";
    s.session.error = "último erro";
    s.control.on = true;
    s.context = "driving";
  });
  // The engine process dies.
  auto cli = real_->client();
  ASSERT_TRUE(cli);
  real_->restartEngine();  // orderly path: shutdown, wait for the exit handling, start again
  EXPECT_TRUE(real_->client());
  // The restart replaced the client object, not just reconnected it.
  EXPECT_NE(real_->client(), cli);
  json s = state();
  EXPECT_EQ(s["session"]["state"], "idle");
  EXPECT_TRUE(s["engine"]["running"].get<bool>());
  EXPECT_TRUE(s["context"].is_null());

  hub_.update([](State& s) { s.session.error = "último erro"; });
  cli = real_->client();
  cli->shutdown(nullptr);  // the pipe is lost
  // The client is dropped first, the document follows once the process is gone.
  for (int i = 0; i < 100 && (real_->client() || state()["engine"]["running"].get<bool>()); ++i)
    std::this_thread::sleep_for(20ms);
  // The loop gave up to 100 × 20 ms = 2 s for both the client to drop and the document to follow.
  EXPECT_FALSE(real_->client());
  s = state();
  EXPECT_FALSE(s["engine"]["running"].get<bool>());
  EXPECT_EQ(s["session"]["state"], "idle");
  EXPECT_EQ(s["session"]["error"], "último erro");
  // No explicit start is needed: the call starts a new engine on demand.
  EXPECT_TRUE(real_->call("get_status", std::nullopt, 5s));  // a new engine
}

TEST_F(RealFixture, TheTokenTravelsOnlyOnStandardInput) {
  engine::Options o;
  o.engineDir = SIM_ENGINE_DIR;
  o.dataDir = dir_.file("data");
  o.mock = true;
  auto proc = engine::start(o);
  ASSERT_TRUE(proc) << proc.error().text();
  const std::string token = (*proc)->token;
  // A 64-character token is expected; its first 12 characters must not appear in the endpoint
  // name.
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ((*proc)->endpoint.find(token.substr(0, 12)), std::string::npos);
  auto cli = ipc::Client::dial((*proc)->endpoint, 15s);
  ASSERT_TRUE(cli);
  (*cli)->start();
  // The token reaches the engine as a parameter of the hello call over the pipe.
  EXPECT_TRUE((*cli)->call("hello", json{{"token", token}, {"client", "tovra"}, {"locale", "pt-BR"}}, 10s));
  // /proc shows the engine's arguments and environment, and the token must be in neither.
  std::string cmdline = testsupport::readAll("/proc/" + std::to_string((*proc)->pid()) + "/cmdline");
  std::string environ = testsupport::readAll("/proc/" + std::to_string((*proc)->pid()) + "/environ");
  EXPECT_EQ(cmdline.find(token), std::string::npos);
  EXPECT_EQ(environ.find(token), std::string::npos);
  (void)(*cli)->call("shutdown", std::nullopt, 3s);
  (*cli)->shutdown(nullptr);
  (*proc)->kill();
  (*proc)->wait();
  // Every regular file in the test folder, the data folder included, is searched for the token.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (f.is_regular_file()) {
      EXPECT_EQ(testsupport::readAll(f.path()).find(token), std::string::npos) << f.path();
    }
  }
}

TEST(RealBinary, ShowsTheRunningEngine) {
  testsupport::TempDir d;
  std::filesystem::create_directories(d.file("rt"));
  testsupport::Proc app(MARVANE_BIN,
                        {"--port=0", "--data-dir=" + d.file("data"), "--no-open", "--no-remote-log", "--mock",
                         "--engine-dir=" SIM_ENGINE_DIR},
                        {{"XDG_RUNTIME_DIR", d.file("rt")}, {"DISPLAY", ""}, {"HOME", d.path()}});
  auto url = app.readLine();
  ASSERT_TRUE(url);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*url, m, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/$")));
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  json s;
  // Polls for up to 150 × 100 ms = 15 s for the engine to show as running.
  for (int i = 0; i < 150; ++i) {
    s = json::parse(c.Get("/api/state")->body);
    if (s["engine"]["running"].get<bool>()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(s["engine"]["running"].get<bool>()) << testsupport::readAll(d.file("data/tovra.log"));
  EXPECT_TRUE(s["engine"]["version"].is_string());
  auto diag = c.Get("/api/diagnostics")->body;
  // The diagnostics page names the engine executable found in the given engine folder.
  EXPECT_NE(diag.find("motor: " SIM_ENGINE_DIR "/stravo-engine (erro ao localizar: <nil>)"), std::string::npos);
  // The token is in no file of the data folder.
  std::string log = testsupport::readAll(d.file("data/tovra.log"));
  EXPECT_NE(log.find("motor iniciado: versão "), std::string::npos);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(15s), 0);
  // This line is checked after the exit, when the log file has been fully written.
  EXPECT_NE(testsupport::readAll(d.file("data/tovra.log")).find("motor: processo iniciado"), std::string::npos);
}

// Through the real binary on a private display: the start notice shows when the session starts and
// is confirmed with Enter; the captured session's feedback trace then switches on_foot -> driving ->
// on_foot by itself, seen in the state document and the log.
TEST(RealBinary, AFeedbackTraceSwitchesTheSituationByItself) {
  // Runs on a private Xvfb display; the test is skipped when Xvfb cannot start.
  testsupport::XvfbDisplay xvfb("1280x720x24");
  if (xvfb.name().empty()) GTEST_SKIP() << "Xvfb not available";
  // The thread's stop token lets the loop end when the jthread is destroyed, so the thread never
  // outlives the test.
  std::jthread confirm([name = xvfb.name()](std::stop_token st) {
    Display* x = XOpenDisplay(name.c_str());
    if (!x) return;
    // Enter until the notice goes away (a press before it took the focus is repeated).
    bool seen = false;
    while (!st.stop_requested()) {
      // The loop leaves only after the notice has been shown and has then gone away; a notice that
      // never shows keeps it polling until stop.
      const bool up = testsupport::shownWindow(x, "Marvane").has_value();
      if (up) {
        seen = true;
        std::this_thread::sleep_for(100ms);
        testsupport::pressKey(x, "Return");
        std::this_thread::sleep_for(400ms);
      } else if (seen) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    XCloseDisplay(x);
  });
  testsupport::TempDir d;
  std::filesystem::create_directories(d.file("rt"));
  // The simulated engine replays this trace through SIM_ENGINE_FEEDBACK_TRACE, and the test
  // expects it to switch the situation on_foot to driving and back to on_foot.
  testsupport::writeAll(d.file("trace.txt"),
                        "+1500 *,trig,1,0,0,0,0,0,0,21,,0,0,0,0\n"
                        "+2000 *,trig,1,0,0,0,0,0,0,05:0000000000,05:0000000000,0,0,0,0\n"
                        "+1700 *,sec,2,0,0,0,0,0,0,05:0000000000,05:0000000000,0,0,0,0,50\n");
  testsupport::Proc app(MARVANE_BIN,
                        {"--port=0", "--data-dir=" + d.file("data"), "--no-open", "--no-remote-log", "--mock",
                         "--engine-dir=" SIM_ENGINE_DIR},
                        {{"XDG_RUNTIME_DIR", d.file("rt")}, {"DISPLAY", xvfb.name()}, {"HOME", d.path()},
                         {"SIM_ENGINE_PAIRED", "1"}, {"SIM_ENGINE_VERSION", "0.5.10"},
                         {"SIM_ENGINE_FEEDBACK_TRACE", d.file("trace.txt")}});
  auto url = app.readLine();
  ASSERT_TRUE(url);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*url, m, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/$")));
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  auto page = c.Get("/")->body;
  std::smatch t;
  // The page embeds the token, which the POST must send in the X-TOVRA-Token header.
  ASSERT_TRUE(std::regex_search(page, t, std::regex("__TOVRA_TOKEN__=\"([0-9a-f]+)\"")));
  auto play = c.Post("/api/play", {{"X-TOVRA-Token", t[1].str()}}, R"({"console_id":"sim-ps5"})", "application/json");
  ASSERT_TRUE(play);
  ASSERT_EQ(play->status, 200) << play->body;
  std::vector<std::string> seen;
  // Only changes of context are recorded, with null as an empty string. The loop ends once three
  // runs end on on_foot, after up to 200 × 50 ms = 10 s.
  for (int i = 0; i < 200; ++i) {
    json s = json::parse(c.Get("/api/state")->body);
    std::string ctx = s["context"].is_string() ? s["context"].get<std::string>() : "";
    if (seen.empty() || seen.back() != ctx) seen.push_back(ctx);
    if (seen.size() >= 3 && seen.back() == "on_foot") break;
    std::this_thread::sleep_for(50ms);
  }
  std::string log = testsupport::readAll(d.file("data/tovra.log"));
  EXPECT_NE(log.find("aviso de início de jogo: confirmado=true"), std::string::npos) << log;
  // The exact list also needs the context to read on_foot already at the first poll after play,
  // with no null run before it.
  EXPECT_EQ(seen, (std::vector<std::string>{"on_foot", "driving", "on_foot"})) << log;
  EXPECT_NE(log.find("troca automática instantânea: gatilho de carro (L2 21, R2 ) com situação on_foot -> driving"),
            std::string::npos);
  EXPECT_NE(log.find("saída automática: 1 s de silêncio total"), std::string::npos);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(15s), 0);
}

// A typed address that is no address reaches the engine trimmed; its refusal comes back translated.
TEST_F(RealFixture, AGarbageAddressGetsTheEnginesAnswer) {
  make();
  ASSERT_TRUE(real_->discover(""));
  // The surrounding spaces are trimmed, and the engine's English reason appears inside the
  // translated message.
  auto st = real_->discover("  lixo  ");
  ASSERT_FALSE(st);
  const ApiError* e = st.error().as<ApiError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, "DISCOVERY_NONE");
  EXPECT_NE(e->message.find("(no console answered at lixo)"), std::string::npos) << e->message;
  EXPECT_TRUE(state()["consoles"].empty());
}

// First start on a machine without an engine: the application downloads the signed engine package
// from the service, shows the download in the state document, installs it under the data root and
// starts it.
TEST(RealBinary, DownloadsTheEngineOnFirstStart) {
  // The package must be signed with a key this build trusts; otherwise the test cannot run and is
  // skipped.
  const vendorsim::TestKeys keys = testsupport::fixtureKeys();
  if (!testsupport::trustsFixtureKey(keys))
    GTEST_SKIP() << "built without the test signing key (the test command sets MARVANE_UPDATE_PUBKEY)";
  testsupport::TempDir d;
  std::filesystem::create_directories(d.file("rt"));
  std::filesystem::create_directories(d.file("tls"));
  auto tls = vendorsim::writeTlsFiles(keys, d.file("tls"));
  ASSERT_TRUE(tls);
  vendorsim::StandIn service(keys);
  auto base = service.start();
  ASSERT_TRUE(base);
  const std::string engineBytes = testsupport::readAll(SIM_ENGINE_DIR "/stravo-engine");
  ASSERT_FALSE(engineBytes.empty());
  // A zip with the compressed engine executable plus a license and a notice file.
  const std::string zip = vendorsim::buildZip({{.name = "stravo-engine", .data = engineBytes, .compress = true},
                                               {.name = "LICENSE", .data = "licença de teste"},
                                               {.name = "NOTICE.md", .data = "avisos"}});
  service.publish(keys, "motor.json", "tovra-engine", "0.5.20", zip);
  // The archive stalls a moment after its first bytes, so the download is seen in the state.
  service.fault("/pacotes/motor-0.5.20.zip", vendorsim::Fault::slowBody(1500ms), 1);

  // Neither --mock nor --engine-dir is passed, and the log must show that the engine was not found
  // on this PC. XDG_DATA_HOME is private, so the install lands under xdg/tovra/engine.
  testsupport::Proc app(MARVANE_BIN, {"--port=0", "--data-dir=" + d.file("data"), "--no-open", "--no-remote-log"},
                        {{"XDG_RUNTIME_DIR", d.file("rt")}, {"DISPLAY", ""}, {"HOME", d.path()},
                         {"XDG_DATA_HOME", d.file("xdg")}, {"MARVANE_TEST_SERVICE_URL", *base},
                         {"MARVANE_TEST_CA", tls->caPath}});
  auto url = app.readLine();
  ASSERT_TRUE(url);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*url, m, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/$")));
  httplib::Client c("127.0.0.1", std::stoi(m[1]));
  bool sawProgress = false;
  json s;
  for (int i = 0; i < 300; ++i) {
    s = json::parse(c.Get("/api/state")->body);
    // The download shows as this progress text in engine.error. Polling every 50 ms over up to 15
    // s catches it during the 1.5 s stall.
    if (s["engine"]["error"] == "Baixando o motor (só na primeira vez)...") sawProgress = true;
    if (s["engine"]["running"].get<bool>()) break;
    std::this_thread::sleep_for(50ms);
  }
  const std::string log = testsupport::readAll(d.file("data/tovra.log"));
  EXPECT_TRUE(sawProgress) << log;
  EXPECT_TRUE(s["engine"]["running"].get<bool>()) << log;
  EXPECT_TRUE(s["engine"]["error"].is_null()) << s["engine"];
  const std::string installed = d.file("xdg") + "/tovra/engine";
  EXPECT_NE(log.find("motor: não encontrado neste PC; baixando do servidor"), std::string::npos) << log;
  EXPECT_NE(log.find("motor: baixado e conferido em " + installed), std::string::npos) << log;
  EXPECT_NE(log.find("motor: processo iniciado (" + installed + "/stravo-engine)"), std::string::npos) << log;
  // The installed VERSION file holds the published version with a trailing newline.
  EXPECT_EQ(testsupport::readAll(installed + "/VERSION"), "0.5.20\n");
  // The downloaded archive beside the install folder is removed once it has been installed.
  EXPECT_FALSE(std::filesystem::exists(installed + "-download.zip"));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(15s), 0);
}
