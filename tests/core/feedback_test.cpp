// Automatic situation switching replayed from small feedback traces and status sequences on a fake
// clock: each decision, the situations asked for and the exact log lines.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "base/log.h"
#include "core/feedback.h"

using namespace marvane;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A FeedbackClock whose time moves only when advance is called. Timers from after wait in a
// multimap keyed by due time, so timers due at the same time fire in the order they were set.
class FakeClock : public FeedbackClock {
 public:
  TimePoint now() override { return now_; }
  void after(std::chrono::milliseconds span, std::function<void()> fn) override {
    timers_.emplace(now_ + span, std::move(fn));
  }
  // Moves time on, firing the timers that fall due in order.
  void advance(std::chrono::milliseconds span) {
    auto until = now_ + span;
    // The loop reads begin() again on every pass, so a timer that a callback sets inside the
    // window also fires during this advance.
    while (!timers_.empty() && timers_.begin()->first <= until) {
      auto it = timers_.begin();
      // Each callback sees now() equal to its own due time, not the end of the span.
      now_ = it->first;
      // The function is moved out and the node erased before the call, so a callback that adds
      // timers cannot disturb the node being run.
      auto fn = std::move(it->second);
      timers_.erase(it);
      fn();
    }
    // Time always ends at exactly now + span, even when the last timer fell due earlier.
    now_ = until;
  }

 private:
  // Starts 1000 s past the epoch, so taking a few seconds off now() still gives a time after it.
  TimePoint now_ = TimePoint{} + 1000s;
  std::multimap<TimePoint, std::function<void()>> timers_;
};

// As the predicate test shows, kOff passes feedbackOff, kBrake passes brakeL2, and kGun fails
// brakeL2. The tests below treat kGun as a weapon on L2.
const std::string kOff = "05:0000000000";
const std::string kBrake = "05:80030000";  // brake pattern on L2
const std::string kGun = "05:ff030000";

// Builds a trig record: engine time in ms, the kind, seven zero fields, then the L2 and R2 texts.
// For example, trig(1000, kBrake, "05:80") gives "1000,trig,0,0,0,0,0,0,0,05:80030000,05:80".
std::string trig(int64_t t, const std::string& l2, const std::string& r2) {
  return fmt::format("{},trig,0,0,0,0,0,0,0,{},{}", t, l2, r2);
}
// A sec record adds four zero fields and the mean as the sixteenth column, matching the header
// text used in LinesThatChangeNothing.
std::string sec(int64_t t, const std::string& l2, const std::string& r2, int mean) {
  return fmt::format("{},sec,0,0,0,0,0,0,0,{},{},0,0,0,0,{}", t, l2, r2, mean);
}

class Feedback : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink appends under mu_, the same lock that logged takes. The second sink is left empty.
    Log::setSinks([this](std::string_view l) {
      std::lock_guard lock(mu_);
      log_ += l;
    }, nullptr);
  }
  // The sink captures this, so it is removed before the fixture goes away.
  void TearDown() override { Log::setSinks(nullptr, nullptr); }

  FakeClock clock_;
  // Every test starts with detection on, the session live and no Xbox, so switching is allowed
  // unless a test turns one of these off.
  bool live_ = true, detection_ = true, xbox_ = false;
  std::vector<std::string> switches_;
  int rechecks_ = 0;
  // The hooks, in order: whether detection is on, whether the session is live, recording each
  // situation asked for, counting rechecks, and whether the platform is Xbox. clock_ and these
  // fields are declared above fb_, so they exist before fb_ is built with references to them.
  FeedbackSwitch fb_{clock_, FeedbackHooks{[this] { return detection_; }, [this] { return live_; },
                                           [this](const std::string& c) { switches_.push_back(c); },
                                           [this] { ++rechecks_; }, [this] { return xbox_; }}};
  std::mutex mu_;
  std::string log_;

  bool logged(const std::string& needle) {
    std::lock_guard lock(mu_);
    return log_.find(needle) != std::string::npos;
  }
  // The engine reports a situation change (as status records do).
  void engineSays(const std::string& ctx, const std::string& prev, const json& feedback = nullptr,
                  const std::string& session = "captured") {
    // Passes the signal, the session text, the new and the previous situation, and true. The
    // session defaults to "captured", the only session in which signals act.
    fb_.followFeedback(feedback, session, ctx, prev, true);
  }
  void feed(std::initializer_list<std::string> lines) {
    // Lines go to fb_ one by one and in order, as the engine would write them.
    for (const auto& l : lines) fb_.line(l);
  }
};

}  // namespace

TEST(FeedbackPredicates, TriggerTexts) {
  // brakeL2 accepts "05:8003" and "05:c003" but rejects "05:ff03", "05:7f03" and the shorter
  // "05:800".
  EXPECT_TRUE(brakeL2("05:8003xx"));
  EXPECT_TRUE(brakeL2("05:c003xx"));
  EXPECT_FALSE(brakeL2("05:ff03xx"));
  EXPECT_TRUE(brakeL2("05:8003"));  // more than 6 characters
  EXPECT_FALSE(brakeL2("05:800"));
  EXPECT_FALSE(brakeL2("05:7f03xx"));
  EXPECT_TRUE(weaponR2("25:44"));
  EXPECT_FALSE(weaponR2("21:ff03"));
  EXPECT_FALSE(weaponR2("25"));
  // vehicleTrig holds for a brake L2 with R2 "05:80", or for L2 "21" with an empty R2. It fails
  // for kGun, and when R2 is the weapon text "25:44".
  EXPECT_TRUE(vehicleTrig(kBrake, "05:80"));
  EXPECT_TRUE(vehicleTrig("21", ""));
  EXPECT_FALSE(vehicleTrig(kGun, "05:80"));
  EXPECT_FALSE(vehicleTrig("21", "25:44"));
  EXPECT_TRUE(feedbackOff(""));
  EXPECT_TRUE(feedbackOff(kOff + "ff"));
  // feedbackName returns a plain string as it is, otherwise the "name" member, otherwise "state".
  // It gives "" for null and the number's text for a number.
  EXPECT_EQ(feedbackName(json("vehicle")), "vehicle");
  EXPECT_EQ(feedbackName(json{{"name", "vehicle_driving"}}), "vehicle_driving");
  EXPECT_EQ(feedbackName(json{{"id", 3}, {"state", "x"}}), "x");
  EXPECT_EQ(feedbackName(json(nullptr)), "");
  EXPECT_EQ(feedbackName(json(7)), "7");
}

TEST_F(Feedback, InstantEntryOnACarTriggerOnceInOneAndAHalfSeconds) {
  // The log line shows the L2 text cut to "05:8003".
  engineSays("on_foot", "");
  feed({trig(1000, kBrake, "05:80")});
  EXPECT_EQ(switches_, std::vector<std::string>{"driving"});
  EXPECT_TRUE(logged("troca automática instantânea: gatilho de carro (L2 05:8003, R2 05:80) com situação on_foot -> driving"));
  // One second later the same trigger asks nothing. At 1.6 s (1000 + 600 ms) it asks again, so the
  // hold-off ends between those two times.
  clock_.advance(1000ms);
  feed({trig(2000, kBrake, "05:80")});
  EXPECT_EQ(switches_.size(), 1u);
  clock_.advance(600ms);
  feed({trig(2600, kBrake, "05:80")});
  EXPECT_EQ(switches_.size(), 2u);
}

TEST_F(Feedback, AWeaponInACarGoesOnFootAtOnce) {
  // Covers both kinds of weapon: kGun on L2 with no R2, and "25:44" on R2 with no L2. engineSays
  // resets the situation to driving on each pass.
  for (const auto& [l2, r2] : std::vector<std::pair<std::string, std::string>>{{kGun, ""}, {"", "25:44"}}) {
    switches_.clear();
    engineSays("driving", "on_foot");
    feed({trig(5000, l2, r2)});
    EXPECT_EQ(switches_, std::vector<std::string>{"on_foot"}) << l2 << " " << r2;
  }
  // The log text matches the first pass, with its empty R2.
  EXPECT_TRUE(logged("saída automática: arma na mão (L2 05:ff03, R2 ) com o teclado em carro -> on_foot"));
  // On foot, a weapon is no vehicle.
  switches_.clear();
  engineSays("on_foot", "driving");
  // Five seconds pass so the earlier switch cannot hold anything back. kGun is then fed together
  // with a car R2.
  clock_.advance(5s);
  feed({trig(9000, kGun, "05:80")});
  EXPECT_TRUE(switches_.empty());
}

TEST_F(Feedback, SilenceAfterA21RunGoesOnFoot) {
  engineSays("driving", "on_foot");
  // A "21" run at 1000, both triggers off at 2000, then a sec record at 3600 with the low mean 50.
  // The silence spans 1.6 s of engine time.
  feed({trig(1000, "21", ""), trig(2000, kOff, kOff), sec(3600, kOff, kOff, 50)});
  EXPECT_EQ(switches_, std::vector<std::string>{"on_foot"});
  EXPECT_TRUE(logged("saída automática: 1 s de silêncio total (gatilhos desligados, sem vibração) com o teclado em "
                     "carro -> on_foot (queda, arremessado ou saiu sem o F)"));
}

TEST_F(Feedback, APatternGoneAfterABrakeRunGoesOnFootOneAndAHalfSecondsLater) {
  engineSays("driving", "on_foot");
  // Five seconds of wall time first, so driving began long before the pattern went off.
  clock_.advance(5s);
  feed({trig(1000, kBrake, "05:80"), trig(3000, kBrake, "05:80"), trig(4000, kOff, kOff), sec(5000, kOff, kOff, 150)});
  EXPECT_TRUE(switches_.empty());
  // The sec at 5000 is only 1 s after the off record at 4000 and does nothing. The one at 5600 is
  // 1.6 s after it and exits.
  feed({sec(5600, kOff, kOff, 150)});  // 1.6 s after the off time, on engine time
  EXPECT_EQ(switches_, std::vector<std::string>{"on_foot"});
}

TEST_F(Feedback, APatternGoneIsAlsoCaughtByTheTimer) {
  engineSays("driving", "on_foot");
  clock_.advance(5s);
  // No records follow the off record, so only the timer it starts can cause the exit.
  feed({trig(1000, kBrake, "05:80"), trig(3000, kBrake, "05:80"), trig(4000, kOff, kOff)});
  // At 1.5 s the timer has not fired yet. The next 60 ms crosses the 1.55 s mark.
  clock_.advance(1500ms);
  EXPECT_TRUE(switches_.empty());
  clock_.advance(60ms);  // the timer at 1.55 s
  EXPECT_EQ(switches_, std::vector<std::string>{"on_foot"});
  EXPECT_TRUE(logged("saída automática: padrão de veículo apagou e não voltou (queda, arremessado ou saiu sem o F) -> on_foot"));
}

TEST_F(Feedback, NoPatternExitWhenDrivingBeganLessThanThreeSecondsBefore) {
  // This sec record sets engine time to 2000 at the moment driving begins.
  feed({sec(2000, kOff, kOff, 150)});  // engine time 2000 when driving begins
  engineSays("driving", "on_foot");
  // The pattern goes off at 4600, only 2.6 s after driving began at 2000. So neither the sec at
  // 6200 nor the timer exits.
  feed({trig(2500, kBrake, "05:80"), trig(4500, kBrake, "05:80"), trig(4600, kOff, kOff), sec(6200, kOff, kOff, 150)});
  clock_.advance(2s);  // the timer, on wall time: driving began 2 s before
  EXPECT_TRUE(switches_.empty());
}

TEST_F(Feedback, StillInTheVehicleAfterAnAutomaticExit) {
  engineSays("driving", "on_foot");
  feed({trig(1000, "21", ""), trig(2000, kOff, kOff), sec(3600, kOff, kOff, 50)});
  ASSERT_EQ(switches_.size(), 1u);
  engineSays("on_foot", "driving");
  // A weaker second restarts the count of three strong ones.
  feed({sec(4600, kOff, kOff, 900), sec(5600, kOff, kOff, 700), sec(6600, kOff, kOff, 850), sec(7600, kOff, kOff, 900)});
  EXPECT_EQ(switches_.size(), 1u);
  feed({sec(8600, kOff, kOff, 950)});
  EXPECT_EQ(switches_, (std::vector<std::string>{"on_foot", "driving"}));
  EXPECT_TRUE(logged("ainda no veículo: gatilhos desligados com vibração forte e contínua depois da saída"));
}

TEST_F(Feedback, TheReentryWatchEndsAfterEightLines) {
  engineSays("driving", "on_foot");
  feed({trig(1000, "21", ""), trig(2000, kOff, kOff), sec(3600, kOff, kOff, 50)});
  engineSays("on_foot", "driving");
  // Eight sec lines alternate between 100 (even i) and 900 (odd i), so no three strong seconds
  // come in a row.
  for (int i = 0; i < 8; ++i) feed({sec(4600 + i * 1000, kOff, kOff, i % 2 ? 900 : 100)});
  // Together with the last of the eight, these make four strong seconds in a row, yet nothing
  // switches: the watch ended after eight lines.
  feed({sec(13000, kOff, kOff, 900), sec(14000, kOff, kOff, 900), sec(15000, kOff, kOff, 900)});
  EXPECT_EQ(switches_.size(), 1u);
}

TEST_F(Feedback, StillSeatedAfterTheOnFootKey) {
  engineSays("driving", "on_foot");
  clock_.advance(5s);
  // A switch the user asked for, after five seconds of driving, not an automatic exit.
  engineSays("on_foot", "driving");  // the user pressed the on-foot key
  // Three strong seconds are not enough here. The fourth one switches back to driving.
  feed({sec(1000, kOff, kOff, 950), sec(2000, kOff, kOff, 950), sec(3000, kOff, kOff, 950)});
  EXPECT_TRUE(switches_.empty());
  feed({sec(4000, kOff, kOff, 950)});
  EXPECT_EQ(switches_, std::vector<std::string>{"driving"});
}

TEST_F(Feedback, AWeaponForTwoQuietSecondsUndoesAnAutomaticDrive) {
  // With means 150 then 120 the automatic drive is undone; with 150 then 250 it stays.
  struct Case { int first, second; bool exits; } cases[] = {{150, 120, true}, {150, 250, false}};
  for (const auto& c : cases) {
    switches_.clear();
    // Ten seconds on each pass, so the hold-off from the previous pass's entry is over.
    clock_.advance(10s);
    engineSays("on_foot", "");
    feed({sec(50, kOff, kOff, 500)});  // the window starts without a weapon
    feed({trig(100, kBrake, "05:80")});  // automatic entry
    ASSERT_EQ(switches_, std::vector<std::string>{"driving"});
    engineSays("driving", "on_foot");
    // R2 "25" here, a text that weaponR2 alone rejects in the predicate test.
    feed({sec(1000, kOff, "25", c.first), sec(2000, kOff, "25", c.second)});
    EXPECT_EQ(switches_.size(), c.exits ? 2u : 1u) << c.first << "/" << c.second;
    if (c.exits) {
      EXPECT_EQ(switches_.back(), "on_foot");
    }
  }
  EXPECT_TRUE(logged("troca automática desfeita: arma na mão há 2 s com o teclado em carro"));
}

TEST_F(Feedback, LinesThatChangeNothing) {
  engineSays("on_foot", "");
  std::string huge(200000, 'x');
  std::string noUtf8 = std::string("1000,trig,0,0,0,0,0,0,0,\xff\xfe,\xc3") + "\x28";
  // A header, a short record, a sec record without its tail, non-numeric fields, a
  // 200000-character line, bytes that are not UTF-8, an empty line and a line of only commas. None
  // of them may ask for a switch.
  for (const std::string& l : {std::string("t_ms,kind,a,b,c,d,e,f,g,l2,r2,h,i,j,k,mean"), std::string("1000,trig,0"),
                               std::string("1000,sec,0,0,0,0,0,0,0,05:8003xx,05:80"), std::string("abc,zzz,1,2,3,4,5,6,7,8,9"),
                               huge, noUtf8, std::string(""), std::string(",,,,,,,,,,,,,,,,,,,,")})
    fb_.line(l);
  EXPECT_TRUE(switches_.empty());
  // Another game, a document the engine switches by itself, or Xbox: nothing is read.
  detection_ = false;
  feed({trig(1000, kBrake, "05:80")});
  detection_ = true;
  xbox_ = true;
  feed({trig(1000, kBrake, "05:80")});
  // Sent while xbox_ is still true, so the new situation "driving" must not be taken.
  engineSays("driving", "on_foot", "vehicle");
  xbox_ = false;
  EXPECT_TRUE(switches_.empty());
  EXPECT_EQ(fb_.lastContext(), "on_foot");  // the Xbox report changed nothing
}

TEST_F(Feedback, TheEngineSignalAsksOnceAndOnlyWhileCaptured) {
  // Session "connected": neither a switch nor a recheck.
  engineSays("on_foot", "", json("vehicle"), "connected");
  EXPECT_TRUE(switches_.empty());
  EXPECT_EQ(rechecks_, 0);  // not captured: nothing
  // Captured, on foot, with a signal that is not a vehicle: the trigger texts are checked again
  // once.
  engineSays("on_foot", "on_foot", json("nothing"), "captured");
  EXPECT_EQ(rechecks_, 1);  // captured on foot without a vehicle signal: the trigger texts are looked at again
  engineSays("on_foot", "on_foot", json{{"name", "vehicle_driving"}});
  EXPECT_EQ(switches_, std::vector<std::string>{"driving"});
  EXPECT_TRUE(logged("troca automática: sinal \"vehicle_driving\" com situação on_foot -> driving"));
  // Sent at once on the same fake time as the switch above, so the hold-off stops it.
  engineSays("on_foot", "on_foot", json("vehicle"));
  EXPECT_EQ(switches_.size(), 1u);  // within 1.5 s
}

TEST_F(Feedback, TheOnFootKeyHoldsTheVehicleSignalUntilItGoesOrFourSeconds) {
  engineSays("driving", "on_foot", json("vehicle"));
  // Six seconds of driving, then the user goes on foot while the engine still sends "vehicle".
  clock_.advance(6s);
  engineSays("on_foot", "driving", json("vehicle"));
  EXPECT_TRUE(logged("troca automática em espera: driving -> on_foot com sinal \"vehicle\"; volta quando o sinal sumir"));
  clock_.advance(2s);
  engineSays("on_foot", "on_foot", json("vehicle"));
  EXPECT_TRUE(switches_.empty());
  // 4.5 s after the key the hold ends and driving is asked for, even though the signal is still
  // "vehicle".
  clock_.advance(2500ms);
  engineSays("on_foot", "on_foot", json("vehicle"));
  EXPECT_TRUE(logged("troca automática liberada: o sinal de veículo sumiu"));
  EXPECT_EQ(switches_, std::vector<std::string>{"driving"});
}

TEST_F(Feedback, NotLiveNoSwitch) {
  // With the session not live, even an instant car trigger asks for nothing.
  live_ = false;
  engineSays("on_foot", "");
  feed({trig(1000, kBrake, "05:80")});
  EXPECT_TRUE(switches_.empty());
}
