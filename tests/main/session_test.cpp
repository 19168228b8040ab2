// Playing the simulated console through the session controller: the profile ladder, play and its
// bit-rate fallback, arming after the start notice, the live controls, and what settings changes do
// to a running engine and session.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/cheats.h"
#include "core/profile_applier.h"
#include "core/profile_apply.h"
#include "main/real_fixture.h"

using namespace realtest;

namespace {

std::string engineLog(testsupport::TempDir& dir) {
  std::ifstream in(dir.file("data/engine.log"));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class Session : public RealFixture {
 protected:
  void SetUp() override {
    RealFixture::SetUp();
    setenv("SIM_ENGINE_PAIRED", "1", 1);
    setenv("SIM_ENGINE_CONNECT_MS", "50", 1);
  }
  // The real backend with the start notice answered by `confirm`, and short arming polls.
  void makeWith(std::function<bool(std::stop_token)> notice = nullptr, bool mock = true) {
    make(mock, SIM_ENGINE_DIR, [&](RealConfig& cfg) {
      if (notice)
        cfg.startNotice = [this, notice](const std::string& profile, int pid, bool, std::stop_token cancel) {
          noticeProfile_ = profile;
          noticePid_ = pid;
          return notice(cancel);
        };
    });
    real_->session().armPoll = 20ms;
    real_->reactions().restartDelay = 50ms;
    real_->reactions().reconnectDelay = 50ms;
  }
  bool waitFor(const std::function<bool(const json&)>& ok, std::chrono::milliseconds limit = 5s) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (ok(state())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool playing() {
    return waitFor([](const json& s) { return s["session"]["state"] == "connected" && s["control"]["on"] == true; });
  }
  std::string noticeProfile_;
  int noticePid_ = -1;
};

}  // namespace

TEST(ProfileLadder, DefaultSettingsOnGtaViGiveSixCandidates) {
  Settings s;  // dpi 1600, sens 700, aim 400
  const double factor = profileSensFactor(s);
  EXPECT_EQ(factor, 7.0 / (1600.0 / 229.0));
  const std::string base = defaultProfile();
  auto list = profileCandidates(base, false, base, "tovra-gta-vi-ps5", s.aimSens, factor, fallbackProfiles());
  ASSERT_EQ(list.size(), 6u);
  json first = json::parse(list[0].document);
  EXPECT_EQ(first["look"]["per_context"]["aiming"]["sensitivity"], 4.007);
  EXPECT_EQ(first["look"]["per_context"]["driving"]["sensitivity"], 0.601);
  EXPECT_EQ(first["look"]["per_context"]["on_foot"]["sensitivity"], 1.002);
  json second = json::parse(list[1].document);
  EXPECT_NE(second["look"]["per_context"]["aiming"]["sensitivity"], 4.007);
  EXPECT_EQ(list[2].document, base);
  for (int i = 3; i < 6; ++i) {
    EXPECT_TRUE(list[static_cast<size_t>(i)].fallback);
    EXPECT_EQ(list[static_cast<size_t>(i)].document, fallbackProfiles()[static_cast<size_t>(i - 3)]);
  }
  // Aim 100 and no factor: the effective document alone.
  auto plain = profileCandidates(base, false, base, "tovra-elden-ring-ps5", 100, 1.0, fallbackProfiles());
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].document, base);
  // User overrides add the factory document with the same sensitivities.
  auto edited = profileCandidates(base + " ", false, base, "tovra-elden-ring-ps5", 400, 1.0, {});
  EXPECT_EQ(edited.size(), 3u);
}

TEST_F(Session, PlayArmsAfterTheNoticeAndTheLiveControlsWork) {
  std::atomic<int> notices{0};
  makeWith([&](std::stop_token) {
    ++notices;
    return true;
  });
  ASSERT_TRUE(real_->play("sim-ps5")) << state().dump();
  ASSERT_TRUE(playing()) << state().dump();
  EXPECT_EQ(notices.load(), 1);
  EXPECT_GT(noticePid_, 0);
  EXPECT_NE(noticeProfile_.find("tovra-gta-vi-ps5"), std::string::npos);
  // The document the engine loads sits in the user folder.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("data/user/tovra-gta-vi-ps5.json")));
  EXPECT_NE(log_.text().find("set_profile: perfil aceito (tentativa 1 de 6, mira 400%, sensibilidade extra no perfil 1.00x)"),
            std::string::npos);

  auto again = real_->play("sim-ps5");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().as<ApiError>()->code, "ALREADY_CONNECTED");

  ASSERT_TRUE(real_->control(false));
  EXPECT_FALSE(state()["control"]["on"].get<bool>());
  ASSERT_TRUE(real_->control(true));
  EXPECT_TRUE(state()["control"]["on"].get<bool>());
  ASSERT_TRUE(real_->context("driving"));
  EXPECT_EQ(state()["context"], "driving");
  EXPECT_EQ(real_->hudInfo().situation, "driving");
  EXPECT_TRUE(real_->hudInfo().show);

  struct Bad { std::function<Status()> call; std::string message; } bad[] = {
      {[&] { return real_->context(std::string(33, 'a')); }, "Situação inválida."},
      {[&] { return real_->context(""); }, "Situação inválida."},
      {[&] { return real_->passcode("123"); }, "O código de acesso tem 4 números."},
      {[&] { return real_->passcode("12a4"); }, "O código de acesso tem 4 números."},
      {[&] { return real_->play(""); }, "Escolha um console."},
  };
  for (auto& b : bad) {
    auto st = b.call();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().as<ApiError>()->message, b.message);
  }

  ASSERT_TRUE(real_->hud(false));
  EXPECT_FALSE(state()["hud"]["on"].get<bool>());
  EXPECT_NE(engineLog(dir_).find("preferências de tela"), std::string::npos);

  ASSERT_TRUE(real_->stop());
  EXPECT_TRUE(waitFor([](const json& s) { return s["session"]["state"] == "idle"; }));
}

TEST_F(Session, DismissedOrCancelledNoticeLeavesCaptureOff) {
  std::atomic<bool> cancelled{false};
  makeWith([&](std::stop_token cancel) {
    // The user stops the session while the notice is up: the notice is cancelled.
    std::thread([this] { (void)real_->stop(); }).detach();
    for (int i = 0; i < 250 && !cancel.stop_requested(); ++i) std::this_thread::sleep_for(20ms);
    cancelled = cancel.stop_requested();
    return true;  // even a confirmation after the session went is not armed
  });
  ASSERT_TRUE(real_->play("sim-ps5"));
  ASSERT_TRUE(waitFor([&](const json&) { return cancelled.load(); }));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(state()["control"]["on"].get<bool>());
  EXPECT_EQ(countOf(engineLog(dir_), ": arm_capture"), 0);
}

TEST_F(Session, AConsoleTheEngineDoesNotKnowEndsInErrorNotConnecting) {
  makeWith();
  auto st = real_->play("sim-ps9");
  ASSERT_FALSE(st);
  json s = state();
  EXPECT_EQ(s["session"]["state"], "error");
  EXPECT_FALSE(s["session"]["error"].get<std::string>().empty());
  // A second try is not refused as "already connected".
  auto again = real_->play("sim-ps9");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().as<ApiError>()->code, "ALREADY_CONNECTED");
}

TEST_F(Session, StopWithoutAnEngineStartsNone) {
  makeWith();
  ASSERT_TRUE(real_->stop());
  EXPECT_FALSE(real_->client());
  EXPECT_FALSE(state()["engine"]["running"].get<bool>());
}

TEST_F(Session, PasscodePromptIsAnswered) {
  setenv("SIM_ENGINE_PASSCODE", "4321", 1);
  makeWith();
  ASSERT_TRUE(real_->play("sim-ps5"));
  auto wrong = real_->passcode("1111");
  ASSERT_FALSE(wrong);
  ASSERT_TRUE(real_->passcode("4321"));
  EXPECT_TRUE(playing()) << state().dump();
}

TEST_F(Session, AFailedHighBitRateRetriesOnceAtTheAutomaticRate) {
  setenv("SIM_ENGINE_CONNECT_FAIL_BITRATE", "80000", 1);
  makeWith(nullptr, false);  // stream options are passed outside mock mode only
  ASSERT_TRUE(real_->setSettings({{"bitrate", 80000}}));
  ASSERT_TRUE(real_->play("sim-ps5")) << state().dump();
  EXPECT_TRUE(playing());
  EXPECT_EQ(log_.count("conexão falhou com 80000 kbit/s"), 1);
  EXPECT_TRUE(real_->engine().bitrateFallback());
}

TEST_F(Session, ASecondConnectFailureIsReportedAndNotRetried) {
  setenv("SIM_ENGINE_CONNECT_FAIL", "NETWORK_TIMEOUT", 1);
  makeWith(nullptr, false);
  ASSERT_TRUE(real_->setSettings({{"bitrate", 80000}}));
  auto st = real_->play("sim-ps5");
  ASSERT_FALSE(st);
  EXPECT_EQ(log_.count("conexão falhou com 80000 kbit/s"), 1);
  json s = state();
  EXPECT_EQ(s["session"]["state"], "error");
  EXPECT_FALSE(s["session"]["error"].get<std::string>().empty());
  // Two attempts in all (each logs the request and its failure), over two engines.
  EXPECT_EQ(countOf(engineLog(dir_), ": connect -> NETWORK_TIMEOUT"), 2);
  EXPECT_EQ(log_.count("motor iniciado"), 2);
}

TEST_F(Session, ProfileRefusedAtEveryRungReturnsTheLastEngineError) {
  makeWith();
  // A profile that asks for an engine newer than the simulated one is refused at every candidate.
  ASSERT_TRUE(real_->selectProfile("tovra-elden-ring-ps5"));
  ASSERT_TRUE(real_->ensureEngine());
  setenv("SIM_ENGINE_VERSION", "0.0.1", 1);
  real_->restartEngine();
  unsetenv("SIM_ENGINE_VERSION");
  auto st = real_->applyProfile();
  ASSERT_FALSE(st);
  EXPECT_GE(log_.count("set_profile: o motor recusou a tentativa"), 1);
  EXPECT_EQ(log_.count("set_profile: perfil aceito"), 0);
}

TEST_F(Session, SettingsChangesReachTheRunningSession) {
  makeWith();
  ASSERT_TRUE(real_->play("sim-ps5"));
  ASSERT_TRUE(playing());
  // dpi 800 + sens 1600: the engine is told DPI 100 and the profile is sent again with doubled
  // look sensitivities.
  ASSERT_TRUE(real_->setSettings({{"dpi", 800}, {"sens", 1600}}));
  EXPECT_TRUE(waitFor([&](const json&) { return engineLog(dir_).find("dpi 100") != std::string::npos; }));
  EXPECT_TRUE(waitFor([&](const json&) { return log_.count("set_profile: perfil aceito") >= 2; }));
  json doc = json::parse(testsupport::readAll(dir_.file("data/user/tovra-gta-vi-ps5.json")));
  EXPECT_EQ(doc["look"]["per_context"]["driving"]["sensitivity"], 1.2);
  EXPECT_TRUE(playing());

  // A start option while playing: one reconnection to the same console; two quick changes, one more.
  ASSERT_TRUE(real_->setSettings({{"resolution", 720}}));
  ASSERT_TRUE(real_->setSettings({{"fps", 30}}));
  ASSERT_TRUE(real_->setSettings({{"fps", 60}}));
  EXPECT_TRUE(waitFor([&](const json&) { return log_.count("reconectando para aplicar") >= 2; }, 10s));
  ASSERT_TRUE(playing());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log_.count("reconectando para aplicar"), 2);
  EXPECT_EQ(state()["session"]["console_id"], "sim-ps5");

  // Finish settings go to the live file.
  ASSERT_TRUE(real_->setSettings({{"sharpness", 40}}));
  EXPECT_NE(testsupport::readAll(dir_.file("data/state/acabamento.txt")).find("40"), std::string::npos);
}

TEST_F(Session, AStartOptionWhileIdleRestartsTheEngineOnce) {
  makeWith();
  ASSERT_TRUE(real_->ensureEngine());
  auto before = real_->client();
  ASSERT_TRUE(real_->setSettings({{"resolution", 720}}));
  EXPECT_TRUE(waitFor([&](const json& s) { return real_->client() && real_->client() != before && s["engine"]["running"] == true; }));
  EXPECT_EQ(log_.count("motor iniciado"), 2);
}

TEST_F(Session, DevicesAllAtOnceOrOneRealOfEach) {
  makeWith();
  ASSERT_TRUE(real_->ensureEngine());
  real_->session().ensureDevices();
  EXPECT_NE(log_.text().find("dispositivos: usando todos os teclados e mouses"), std::string::npos);
  EXPECT_NE(engineLog(dir_).find("dispositivos: mouse \"all:mouse\", teclado \"all:keyboard\", dpi 229"), std::string::npos);
  // An engine without "all-input-devices": the first device of each kind that is not virtual.
  setenv("SIM_ENGINE_FEATURES", "player-visibility,ui-prefs,control-box", 1);
  real_->restartEngine();
  real_->session().ensureDevices();
  EXPECT_NE(engineLog(dir_).find("dispositivos: mouse \"hid:046d:c08b#1\", teclado \"hid:04d9:0024#1\", dpi 229"),
            std::string::npos)
      << engineLog(dir_);
}

TEST_F(Session, AProfileEditWhilePlayingIsSentAtOnceAndWhileIdleOnlyPublished) {
  makeWith();
  ASSERT_TRUE(real_->ensureEngine());
  ASSERT_TRUE(real_->selectProfile("tovra-elden-ring-ps5"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log_.count("set_profile:"), 0);  // idle: nothing goes to the engine
  EXPECT_EQ(state()["profile"]["id"], "tovra-elden-ring-ps5");

  ASSERT_TRUE(real_->play("sim-ps5"));
  ASSERT_TRUE(playing());
  EXPECT_EQ(log_.count("set_profile: perfil aceito"), 1);
  ASSERT_TRUE(real_->selectProfile("tovra-gta-vi-ps5"));
  // Capture is released around the change (the engine refuses a profile while capturing) and armed again.
  EXPECT_TRUE(waitFor([&](const json&) { return log_.count("set_profile: perfil aceito") == 2; }));
  EXPECT_TRUE(playing());
  EXPECT_TRUE(std::filesystem::exists(dir_.file("data/user/tovra-gta-vi-ps5.json")));
}

TEST_F(Session, TheXboxDocumentHasItsOwnNameAndLabels) {
  makeWith();
  ASSERT_TRUE(real_->ensureEngine());
  xboxPlatform().store(true);
  auto st = real_->applyProfile();
  xboxPlatform().store(false);
  ASSERT_TRUE(st) << st.error().text();
  json doc = json::parse(testsupport::readAll(dir_.file("data/user/tovra-gta-vi-xbox.json")));
  EXPECT_EQ(doc["platform"], "xbox_series");
  EXPECT_EQ(doc["profile_id"], "tovra-gta-vi-xbox");
  EXPECT_FALSE(doc.contains("feedback_states"));
  EXPECT_FALSE(real_->applier().engineWatch());
}

TEST_F(Session, AnEngineThatDiesMidConnectLeavesTheSessionIdle) {
  setenv("SIM_ENGINE_CRASH_ON", "connect", 1);
  makeWith();
  auto st = real_->play("sim-ps5");
  ASSERT_FALSE(st);
  EXPECT_TRUE(waitFor([](const json& s) {
    return s["session"]["state"] != "connecting" && s["engine"]["running"] == false;
  })) << state().dump();
  unsetenv("SIM_ENGINE_CRASH_ON");
  // The next play starts a new engine and connects.
  ASSERT_TRUE(waitFor([&](const json&) { return !real_->client(); }));
  ASSERT_TRUE(real_->play("sim-ps5")) << state().dump();
  EXPECT_TRUE(playing());
}

TEST_F(Session, AnEngineThatDiesBeforeArmingLeavesCaptureOffAndTheSessionIdle) {
  setenv("SIM_ENGINE_CRASH_ON", "arm_capture", 1);
  makeWith();
  ASSERT_TRUE(real_->play("sim-ps5"));
  EXPECT_TRUE(waitFor([](const json& s) { return s["engine"]["running"] == false; }));
  EXPECT_TRUE(waitFor([](const json& s) { return s["session"]["state"] == "idle"; })) << state().dump();
  EXPECT_FALSE(state()["control"]["on"].get<bool>());
}

TEST_F(Session, TheEndKeyHidesAndShowsTheKeyOverlay) {
  makeWith();
  real_->togglePad();
  EXPECT_TRUE(state()["settings"]["pad_hidden"].get<bool>());
  EXPECT_NE(log_.text().find("HUD do controle: escondido (End)"), std::string::npos);
  real_->togglePad();
  EXPECT_FALSE(state()["settings"]["pad_hidden"].get<bool>());
  EXPECT_NE(log_.text().find("HUD do controle: mostrando (End)"), std::string::npos);
}

// The simulated engine replays a feedback trace once the session is up: a car trigger switches to
// "driving" by itself, then total silence after the "21" run switches back to "on_foot".
TEST_F(Session, AFeedbackTraceDrivesTheSituationByItself) {
  const std::string trace = dir_.file("trace.txt");
  testsupport::writeAll(trace,
                        "# enters a car, drives, falls off\n"
                        "+1500 *,trig,1,0,0,0,0,0,0,21,,0,0,0,0\n"
                        "+2000 *,trig,1,0,0,0,0,0,0,05:0000000000,05:0000000000,0,0,0,0\n"
                        "+1700 *,sec,2,0,0,0,0,0,0,05:0000000000,05:0000000000,0,0,0,0,50\n");
  setenv("SIM_ENGINE_FEEDBACK_TRACE", trace.c_str(), 1);
  // An engine older than the newest GTA VI document: an older one is accepted, and the application
  // switches (the newest lets the engine do it by itself).
  setenv("SIM_ENGINE_VERSION", "0.5.10", 1);
  makeWith();
  real_->startFeedbackTail();
  ASSERT_TRUE(real_->play("sim-ps5"));
  unsetenv("SIM_ENGINE_FEEDBACK_TRACE");
  unsetenv("SIM_ENGINE_VERSION");
  ASSERT_TRUE(playing());
  EXPECT_FALSE(real_->applier().engineWatch());
  EXPECT_EQ(state()["context"], "on_foot");
  EXPECT_TRUE(waitFor([](const json& s) { return s["context"] == "driving"; }, 8s)) << log_.text();
  EXPECT_NE(log_.text().find("troca automática instantânea: gatilho de carro (L2 21, R2 ) com situação on_foot -> driving"),
            std::string::npos);
  EXPECT_TRUE(waitFor([](const json& s) { return s["context"] == "on_foot"; }, 8s)) << log_.text();
  EXPECT_NE(log_.text().find("saída automática: 1 s de silêncio total"), std::string::npos);
  EXPECT_NE(log_.text().find("situação automática: on_foot"), std::string::npos);
}

// A cheat sent while playing: the pad states reach the engine on their schedule, each within 15 ms
// of its deadline counted from the first, and the last releases every button.
TEST_F(Session, ACheatsPadStatesReachTheEngineOnSchedule) {
  makeWith();
  ASSERT_TRUE(real_->play("sim-ps5"));
  ASSERT_TRUE(playing());
  auto [allowed, why] = real_->cheats().check();
  ASSERT_TRUE(allowed) << why;
  bool wasOn = real_->cheats().open();
  EXPECT_TRUE(wasOn);
  const auto& cheat = cheats::catalogue().front();
  ASSERT_TRUE(real_->cheats().play(std::stop_token(), cheat.id, nullptr));
  real_->cheats().close(wasOn);
  EXPECT_TRUE(playing());

  auto frames = cheats::build(cheats::clean(real_->cheats().prefs().slow ? cheats::kSlowTiming : cheats::kNormalTiming), cheat);
  std::vector<int64_t> times;
  std::istringstream csv(testsupport::readAll(dir_.file("data/botoes-enviados.csv")));
  for (std::string line; std::getline(csv, line);)
    if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) times.push_back(std::stoll(line));
  ASSERT_EQ(times.size(), frames.size());
  int64_t due = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(times[i] - times[0]), static_cast<double>(due), 15.0) << "frame " << i;
    due += frames[i].dur.count();
  }
  EXPECT_TRUE(frames.back().buttons.empty());
}

// TV play: the picture is on the TV, so the game window loses the focus and capture drops; the
// watcher takes it back (not while the cheat menu holds the controller), and stops by itself once the
// session has been idle for 20 polls.
TEST_F(Session, TheWatcherReArmsTvPlayAndEndsAfterTheSession) {
  const std::string trace = dir_.file("trace.txt");
  testsupport::writeAll(trace, "+1200 @control_off focus_lost\n+1500 @control_off focus_lost\n");
  setenv("SIM_ENGINE_FEEDBACK_TRACE", trace.c_str(), 1);
  makeWith();
  real_->watcher().every = 30ms;
  ASSERT_TRUE(real_->setSettings({{"tv_play", true}}));
  ASSERT_TRUE(real_->play("sim-ps5"));
  ASSERT_TRUE(playing());
  EXPECT_TRUE(waitFor([&](const json&) { return log_.count("imagem pelo cabo: o controle caiu (focus_lost") >= 1; }))
      << log_.text() << "\n" << state().dump();
  EXPECT_TRUE(playing());
  // With the cheat menu open the drop stays.
  cheats::cheatMenuOpen() = true;
  EXPECT_TRUE(waitFor([](const json& s) { return s["control"]["on"] == false; }, 4s));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(state()["control"]["on"].get<bool>());
  EXPECT_EQ(log_.count("imagem pelo cabo: o controle caiu"), 1);
  cheats::cheatMenuOpen() = false;
  unsetenv("SIM_ENGINE_FEEDBACK_TRACE");

  EXPECT_TRUE(real_->watcher().running());
  ASSERT_TRUE(real_->stop());
  EXPECT_TRUE(waitFor([&](const json&) { return !real_->watcher().running(); }, 5s));
}
