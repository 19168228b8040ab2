#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include "core/cheats.h"
#include "support/tempdir.h"

using namespace marvane;
using namespace marvane::cheats;
using namespace std::chrono_literals;
using Buttons = std::vector<std::string>;

TEST(CheatCatalogue, NineteenCheatsWithDpadCodes) {
  const auto& list = catalogue();
  ASSERT_EQ(list.size(), 19u);
  EXPECT_EQ(list.front().id, "dinheiro");
  EXPECT_EQ(list.back().id, "filtro_tv");
  std::set<std::string> ids;
  for (const Cheat& c : list) {
    EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    EXPECT_EQ(c.confirmed, c.id != "bebado") << c.id;
    EXPECT_GE(c.arrows.size(), 7u) << c.id;
    for (const auto& a : c.arrows)
      EXPECT_TRUE(a == "dpad_up" || a == "dpad_right" || a == "dpad_down" || a == "dpad_left") << c.id << " " << a;
  }
  EXPECT_EQ(findCheat("dinheiro")->arrows,
            (Buttons{"dpad_up", "dpad_right", "dpad_down", "dpad_left", "dpad_up", "dpad_left", "dpad_down", "dpad_right"}));
  EXPECT_EQ(findCheat("sobe_calor")->arrows.size(), 7u);
  EXPECT_EQ(findCheat("bebado")->name, "Bêbado");
  EXPECT_EQ(findCheat("nada"), nullptr);
}

TEST(CheatTiming, CleanFillsZerosAndClamps) {
  struct Case { Timing in, out; } cases[] = {
      {{0, 5000, 0, 0, true}, {120, 2500, 1200, 300, true}},
      {{-1, 49, 50, 2501, false}, {50, 50, 50, 2500, false}},
      {{2500, 51, 1999, 1, true}, {2500, 51, 1999, 50, true}},
      {kSlowTiming, kSlowTiming},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.out);
}

TEST(CheatBuild, FramesAndDurations) {
  const Cheat& money = *findCheat("dinheiro");  // 8 arrows
  auto f = build(kNormalTiming, money);
  ASSERT_EQ(f.size(), 21u);
  EXPECT_EQ(totalDuration(f), 4050ms);
  EXPECT_EQ(f[0], (Frame{{"dpad_up"}, 120ms}));
  EXPECT_EQ(f[1], (Frame{{}, 1200ms}));
  EXPECT_EQ(f[2], (Frame{{"l1"}, 120ms}));
  EXPECT_EQ(f[3], (Frame{{"l1", "r1"}, 300ms}));
  EXPECT_EQ(f[4], (Frame{{"l1", "r1", "dpad_up"}, 120ms}));
  EXPECT_EQ(f[5], (Frame{{"l1", "r1"}, 150ms}));
  EXPECT_EQ(f[18], (Frame{{"l1", "r1", "dpad_right"}, 120ms}));
  EXPECT_EQ(f[19], (Frame{{"l1", "r1"}, 300ms}));  // shoulders alone after the last arrow
  EXPECT_EQ(f[20], (Frame{{}, 0ms}));

  auto slow = build(kSlowTiming, money);
  ASSERT_EQ(slow.size(), 21u);
  EXPECT_EQ(totalDuration(slow), 240ms + 2000ms + 240ms + 500ms + 8 * 240ms + 7 * 300ms + 500ms);
  EXPECT_EQ(slow[5].dur, 300ms);

  // Without the phone step: 2n + 3 frames, starting with L1.
  const Cheat& heat = *findCheat("sobe_calor");  // 7 arrows
  auto noPhone = build(Timing{120, 150, 1200, 300, false}, heat);
  ASSERT_EQ(noPhone.size(), 17u);
  EXPECT_EQ(noPhone.front(), (Frame{{"l1"}, 120ms}));
  EXPECT_EQ(noPhone.back(), (Frame{{}, 0ms}));

  // Durations are cleaned before building.
  auto custom = build(Timing{0, 5000, 0, -3, true}, heat);
  EXPECT_EQ(custom[0].dur, 120ms);
  EXPECT_EQ(custom[3].dur, 50ms);
  EXPECT_EQ(custom[5].dur, 2500ms);
}

namespace {

// A clock that never sleeps: waits move its time to the deadline, unless a stop was requested.
class FakeClock : public Clock {
 public:
  TimePoint now() override { return t; }
  bool sleepUntil(TimePoint deadline, std::stop_token st) override {
    deadlines.push_back(deadline - start);
    if (onSleep) onSleep(deadlines.size());
    if (st.stop_requested()) return false;
    if (deadline > t) t = deadline;
    return true;
  }
  std::chrono::milliseconds elapsed() const { return std::chrono::duration_cast<std::chrono::milliseconds>(t - start); }

  TimePoint start = TimePoint(1000h);
  TimePoint t = start;
  std::vector<Clock::TimePoint::duration> deadlines;
  std::function<void(size_t)> onSleep;
};

struct Sent {
  Buttons buttons;
  std::chrono::milliseconds hold;
  std::chrono::milliseconds at;  // clock time of the send, from the start
  bool operator==(const Sent&) const = default;
};

struct Recorder {
  explicit Recorder(FakeClock& c) : clock(c) {}
  FakeClock& clock;
  std::vector<Sent> sent;
  std::chrono::milliseconds latency{0};  // each send moves the clock on by this much
  int failAt = -1;                       // the send with this index fails
  SendFn fn() {
    return [this](const Buttons& b, std::chrono::milliseconds hold) -> Status {
      sent.push_back({b, hold, clock.elapsed()});
      clock.t += latency;
      if (static_cast<int>(sent.size()) - 1 == failAt) return fail(errf(409, "SESSION_BUSY", "ocupado"));
      return {};
    };
  }
};

}  // namespace

TEST(CheatPlayer, FramesGoOutOnAbsoluteDeadlines) {
  FakeClock clock;
  Recorder rec{clock};
  rec.latency = 37ms;  // a slow engine must not stretch the code
  auto frames = build(kNormalTiming, *findCheat("dinheiro"));
  std::vector<std::pair<int, int>> progress;
  auto st = play({}, frames, rec.fn(), &clock, [&](int i, int n) { progress.emplace_back(i, n); });
  ASSERT_TRUE(st) << st.error().text();

  // One wait per frame with a duration, each on the cumulative schedule from the start.
  std::vector<Clock::TimePoint::duration> want;
  std::chrono::milliseconds sum{0};
  for (const auto& f : frames) {
    sum += f.dur;
    if (f.dur > 0ms) want.push_back(sum);
  }
  EXPECT_EQ(clock.deadlines, want);
  EXPECT_EQ(clock.deadlines.back(), 4050ms);

  // Every frame once, held up to its duration + 700 ms; the last frame is the release itself.
  ASSERT_EQ(rec.sent.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(rec.sent[i].buttons, frames[i].buttons);
    EXPECT_EQ(rec.sent[i].hold, frames[i].dur + 700ms);
  }
  EXPECT_EQ(rec.sent[2].at, 120ms + 1200ms);  // sent when the phone wait ended, not later
  ASSERT_EQ(progress.size(), frames.size());
  EXPECT_EQ(progress.front(), std::make_pair(0, 21));
  EXPECT_EQ(progress.back(), std::make_pair(20, 21));
}

TEST(CheatPlayer, ReleaseRules) {
  // Holds are capped at 3 s; a list that ends holding buttons gets a release of 500 ms.
  FakeClock clock;
  Recorder rec{clock};
  ASSERT_TRUE(play({}, {{{"l1"}, 2500ms}, {{"r1"}, 10ms}}, rec.fn(), &clock, nullptr));
  EXPECT_EQ(rec.sent, (std::vector<Sent>{{{"l1"}, 3000ms, 0ms}, {{"r1"}, 710ms, 2500ms}, {{}, 500ms, 2510ms}}));

  // An empty list still releases.
  FakeClock clock2;
  Recorder rec2{clock2};
  ASSERT_TRUE(play({}, {}, rec2.fn(), &clock2, nullptr));
  EXPECT_EQ(rec2.sent, (std::vector<Sent>{{{}, 500ms, 0ms}}));

  // A failed send is followed by a release and its error comes back; nothing more is sent.
  FakeClock clock3;
  Recorder rec3{clock3};
  rec3.failAt = 3;
  auto st = play({}, build(kNormalTiming, *findCheat("clima")), rec3.fn(), &clock3, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().as<ApiError>()->code, "SESSION_BUSY");
  ASSERT_EQ(rec3.sent.size(), 5u);
  EXPECT_EQ(rec3.sent.back().buttons, Buttons{});
  EXPECT_EQ(rec3.sent.back().hold, 500ms);
}

TEST(CheatPlayer, CancelDuringPhoneWaitReleasesAtOnce) {
  FakeClock clock;
  Recorder rec{clock};
  std::stop_source stop;
  clock.onSleep = [&](size_t n) {
    if (n == 2) stop.request_stop();  // the second wait is the phone's
  };
  auto st = play(stop.get_token(), build(kNormalTiming, *findCheat("dinheiro")), rec.fn(), &clock, nullptr);
  ASSERT_FALSE(st);
  EXPECT_TRUE(isCancelled(st.error()));
  EXPECT_EQ(st.error().text(), "sequência cancelada");
  // d-pad up, the phone wait's empty frame, then the release, sent before the wait's deadline.
  ASSERT_EQ(rec.sent.size(), 3u);
  EXPECT_EQ(rec.sent[2], (Sent{{}, 500ms, 120ms}));

  // Cancelled before the first frame: only the release.
  FakeClock clock2;
  Recorder rec2{clock2};
  std::stop_source early;
  early.request_stop();
  auto st2 = play(early.get_token(), build(kNormalTiming, *findCheat("clima")), rec2.fn(), &clock2, nullptr);
  ASSERT_FALSE(st2);
  EXPECT_TRUE(isCancelled(st2.error()));
  EXPECT_EQ(rec2.sent, (std::vector<Sent>{{{}, 500ms, 0ms}}));

  EXPECT_FALSE(isCancelled(Error("outra coisa")));
  EXPECT_FALSE(isCancelled(errf(409, "X", "sequência cancelada")));
}

TEST(CheatPlayer, RealClockWakesOnStop) {
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  auto& clock = realClock();
  EXPECT_FALSE(clock.sleepUntil(clock.now() + 60s, stop.get_token()));
  // A past deadline returns at once: true while running, false once stopped.
  EXPECT_TRUE(clock.sleepUntil(clock.now() - 1s, std::stop_token{}));
  EXPECT_FALSE(clock.sleepUntil(clock.now() - 1s, stop.get_token()));
}

TEST(CheatPrefs, RoundTripAndFileShape) {
  testsupport::TempDir dir;
  const auto path = dir.file("trapacas.json");
  EXPECT_EQ(loadPrefs(path), Prefs{});  // missing file

  Timing custom{200, 0, 900, -5, false};
  ASSERT_TRUE(savePrefs(path, true, custom));
  EXPECT_EQ(loadPrefs(path), (Prefs{true, custom}));  // kept as written, cleaned only when used
  struct stat sb{};
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  // Owner-only file modes are POSIX permission bits; Windows has none (stat reports any writable file as 0666).
#ifndef _WIN32
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(testsupport::readAll(path),
            "{\n  \"lento\": true,\n  \"tempos\": {\n    \"tap_ms\": 200,\n    \"gap_ms\": 0,\n    \"phone_ms\": 900,\n"
            "    \"shoulder_ms\": -5,\n    \"open_phone\": false\n  }\n}\n");

  ASSERT_TRUE(savePrefs(path, false, std::nullopt));
  EXPECT_EQ(testsupport::readAll(path), "{\n  \"lento\": false\n}\n");
  EXPECT_EQ(loadPrefs(path), Prefs{});

  EXPECT_FALSE(savePrefs(dir.file("sem/pasta.json"), true, std::nullopt));
}

TEST(CheatPrefs, MalformedAndWrongTypes) {
  testsupport::TempDir dir;
  const auto path = dir.file("trapacas.json");
  struct Case { const char* text; Prefs want; } cases[] = {
      {"", {}},
      {"{\"lento\": tr", {}},
      {"[true]", {}},
      {"null", {}},
      {"\"lento\"", {}},
      {"{\"lento\": true} x", {}},
      // A wrong-typed field is skipped alone.
      {R"({"lento": "sim", "tempos": {"tap_ms": 200}})", {false, Timing{200, 0, 0, 0, false}}},
      {R"({"lento": true, "tempos": "rápido"})", {true, std::nullopt}},
      {R"({"lento": true, "tempos": null})", {true, std::nullopt}},
      {R"({"lento": true, "tempos": {"tap_ms": "90", "gap_ms": 400, "phone_ms": 1.5, "shoulder_ms": 99999999999,
           "open_phone": 1}})",
       {true, Timing{0, 400, 0, 0, false}}},
      {R"({"lento": 1, "tempos": {"open_phone": true, "shoulder_ms": -20}, "outro": []})",
       {false, Timing{0, 0, 0, -20, true}}},
  };
  for (const auto& c : cases) {
    testsupport::writeAll(path, c.text);
    EXPECT_EQ(loadPrefs(path), c.want) << c.text;
  }
}

TEST(CheatEngineSupport, MarkerCachedByPathAndModificationTime) {
  testsupport::TempDir dir;
  const auto exe = dir.file("stravo-engine");
  std::string body(200000, 'x');
  body.replace(150000, 14, "mrv-set-pad-v1");
  testsupport::writeAll(exe, body);
  EXPECT_TRUE(enginePadOk(exe));

  // Same path, size and time: the cached answer, the file is not read again.
  const auto mtime = std::filesystem::last_write_time(exe);
  std::string without(body.size(), 'x');
  testsupport::writeAll(exe, without);
  std::filesystem::last_write_time(exe, mtime);
  EXPECT_TRUE(enginePadOk(exe));

  // A new build (its time changes) is read again.
  std::filesystem::last_write_time(exe, mtime + 2s);
  EXPECT_FALSE(enginePadOk(exe));
  testsupport::writeAll(exe, "mrv-set-pad-v");
  EXPECT_FALSE(enginePadOk(exe));
  testsupport::writeAll(exe, "...mrv-set-pad-v1");
  std::filesystem::last_write_time(exe, mtime + 4s);
  EXPECT_TRUE(enginePadOk(exe));

  // A UTF-8 path (a user folder with accents).
  const auto accented = dir.file("motor-aprimorado-ção");
  testsupport::writeAll(accented, "mrv-set-pad-v1");
  EXPECT_TRUE(enginePadOk(accented));

  EXPECT_FALSE(enginePadOk(dir.file("nenhum")));
  EXPECT_FALSE(enginePadOk(""));
}
