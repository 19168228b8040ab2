/*
 * Tests the log shipper against a local HTTPS service, stand, that records every batch posted to
 * /v1/logs together with the status it answered. Lines go in through add, write, sendCrash and
 * tailFile; flush, flushFor and run send them as gzip JSON batches, and accepted() keeps only the
 * batches answered with 200. Faults set on stand choose each answer, and a replaced wait option
 * records the back-off delays or advances a simulated clock, so no real time passes. Each test
 * gets a new stand and new shippers, built by make with version "90" and device "dev-1".
 */
#include "remotelog/shipper.h"

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "stand_in.h"
#include "support/signing_keys.h"
#include "support/tempdir.h"

namespace marvane::remotelog {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::TempDir;

// Keys for the stand-in, trusted through MARVANE_TEST_CA for the whole run.
testsupport::TrustedTestKeys& trusted() {
  // Created once on first use and shared by every test of the run.
  static testsupport::TrustedTestKeys k;
  return k;
}

// Waits (bounded) until cond holds; the bound only keeps a broken build from hanging.
template <class F>
bool eventually(F cond) {
  // 2000 tries 10 ms apart give about 20 seconds before giving up, then one last check.
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class ShipperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty CA path means the trusted keys were not set up, so nothing could connect.
    ASSERT_FALSE(trusted().caPath.empty());
    auto base = stand.start();
    ASSERT_TRUE(base) << base.error().text();
    url = *base + "/v1/logs";
  }

  std::unique_ptr<Shipper> make(std::string token = "", ShipperOptions o = {}) {
    // The token is captured by value, so the getter always returns what the test chose; an empty
    // token means none.
    auto s = std::make_unique<Shipper>("90", [] { return std::string("dev-1"); },
                                       [token] { return token; }, std::move(o));
    s->setUrl(url);
    return s;
  }

  // The bodies of the batches the stand-in accepted (answered 200), in order.
  std::vector<json> accepted() const {
    std::vector<json> out;
    for (const auto& b : stand.logBatches()) {
      // Refused batches must still carry valid JSON; only the ones answered with 200 are returned.
      EXPECT_TRUE(b.valid) << b.json;
      if (b.status == 200 && b.valid) out.push_back(json::parse(b.json));
    }
    return out;
  }
  std::vector<std::string> acceptedMessages() const {
    std::vector<std::string> out;
    for (const auto& b : accepted())
      for (const auto& l : b["lines"]) out.push_back(l["msg"]);
    return out;
  }

  // Built from the shared keys before SetUp starts it.
  vendorsim::StandIn stand{trusted().keys};
  std::string url;
};

TEST_F(ShipperTest, LinesAreTrimmedCutAndShippedAsValidJson) {
  auto s = make();
  // Trailing CR and LF are trimmed, so this line ships as "primeira".
  s->add("app", "primeira\r\n\r\n");
  s->add("app", "\r\n");  // empty after trimming: ignored
  s->add("engine", std::string(5000, 'x'));
  // The invalid bytes come out as one replacement character each, shown in the expectation below.
  s->add("app", std::string("ruim \xff\xfe fim"));
  // 3999 ASCII bytes then a two-byte character: the cut at 4000 splits it.
  s->add("app", std::string(3999, 'a') + "çç");
  // Five adds queue four lines, because the CRLF-only line was empty after trimming.
  EXPECT_EQ(s->queued(), 4u);
  ASSERT_TRUE(s->flush());
  EXPECT_EQ(s->queued(), 0u);

  auto batches = stand.logBatches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].contentType, "application/json");
  EXPECT_EQ(batches[0].contentEncoding, "gzip");
  json b = json::parse(batches[0].json);
  EXPECT_EQ(b["device_id"], "dev-1");
  EXPECT_EQ(b["session"], s->session());
  EXPECT_EQ(b["app_version"], "90");
  EXPECT_EQ(b["seq"], 1);
  EXPECT_EQ(b["dropped"], 0);
  std::vector<std::string> keys;
  // ordered_json keeps the keys in document order, so the field order of the body is checked.
  auto ordered = nlohmann::ordered_json::parse(batches[0].json);
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "session", "app_version", "seq", "dropped", "lines"}));
  ASSERT_EQ(b["lines"].size(), 4u);
  EXPECT_EQ(b["lines"][0]["msg"], "primeira");
  EXPECT_EQ(b["lines"][0]["src"], "app");
  // "t" is a millisecond timestamp; the test only bounds it from below.
  EXPECT_GT(b["lines"][0]["t"].get<int64_t>(), 1600000000000);
  // 5000 bytes are cut to 4000 and get an ellipsis appended.
  EXPECT_EQ(b["lines"][1]["msg"], std::string(4000, 'x') + "…");
  EXPECT_EQ(b["lines"][1]["src"], "engine");
  EXPECT_EQ(b["lines"][2]["msg"], "ruim \xEF\xBF\xBD\xEF\xBF\xBD fim");
  // The cut at 4000 keeps only the first byte of the two-byte character, which becomes a
  // replacement character before the ellipsis.
  EXPECT_EQ(b["lines"][3]["msg"], std::string(3999, 'a') + "\xEF\xBF\xBD…");
}

TEST_F(ShipperTest, SessionIsEightLowerCaseHexDigits) {
  auto s = make();
  ASSERT_EQ(s->session().size(), 8u);
  EXPECT_EQ(s->session().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(ShipperTest, WriteQueuesOnlyCompleteLines) {
  auto s = make();
  // "do" waits without a line feed until "is" completes it as "dois".
  s->write("um\ndo");
  EXPECT_EQ(s->queued(), 1u);
  s->write("is\n\ntr");
  EXPECT_EQ(s->queued(), 2u);  // the empty line between is ignored
  // This completes "três", and the CR before the line feed is trimmed.
  s->write("ês\r\n");
  ASSERT_TRUE(s->flush());
  EXPECT_EQ(acceptedMessages(), (std::vector<std::string>{"um", "dois", "três"}));
}

TEST_F(ShipperTest, WriteWithoutLineFeedHandsOverLongPartial) {
  auto s = make();
  s->write(std::string(10000, 'p'));
  EXPECT_EQ(s->queued(), 0u);
  // 10,000 unfinished bytes are kept, 20,000 are not: the cap lies between them, and the partial
  // is handed over as one line cut to 4000 bytes.
  s->write(std::string(10000, 'p'));  // 20,000 unfinished bytes: more than the cap
  EXPECT_EQ(s->queued(), 1u);
  // "fim" arrives alone, so nothing of the long partial stayed behind in the buffer.
  s->write("fim\n");
  ASSERT_TRUE(s->flush());
  EXPECT_EQ(acceptedMessages(), (std::vector<std::string>{std::string(4000, 'p') + "…", "fim"}));
}

TEST_F(ShipperTest, AuthorizationOnlyWithToken) {
  struct Case {
    std::string token;
    bool has;
    std::string value;
  };
  // The header is sent only when the token is not empty, as "Bearer " followed by the token.
  for (const Case& c : {Case{"", false, ""}, Case{"tok-123", true, "Bearer tok-123"}}) {
    stand.clearRequests();
    auto s = make(c.token);
    s->add("app", "x");
    ASSERT_TRUE(s->flush());
    auto b = stand.logBatches();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].hasAuthorization, c.has) << c.token;
    EXPECT_EQ(b[0].authorization, c.value);
  }
}

// How the service answers, what happens to the lines and what the flush says.
TEST_F(ShipperTest, AnswersDecideWhetherLinesStay) {
  const std::string token = "segredo-do-token-42";
  struct Case {
    const char* name;
    std::optional<vendorsim::Fault> fault;
    bool kept;
    std::string error;  // "" for success, else a part of the error text
  };
  const std::vector<Case> cases = {
      {"200", std::nullopt, false, ""},
      {"400", vendorsim::Fault::status(400), false, "servidor recusou os logs (400)"},
      {"413", vendorsim::Fault::status(413), false, "servidor recusou os logs (413)"},
      {"429", vendorsim::Fault::status(429), true, "servidor de logs respondeu 429"},
      {"500", vendorsim::Fault::status(500), true, "servidor de logs respondeu 500"},
      {"garbage", vendorsim::Fault::garbage(), true, "/v1/logs"},
      {"no answer", vendorsim::Fault::hold(), true, "/v1/logs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand.clearRequests();
    ShipperOptions o;
    // The short timeout keeps the held case from slowing the test.
    o.requestTimeout = 500ms;
    auto s = make(token, o);
    // The token is also placed in the line, so the checks below prove that error texts never
    // repeat it.
    s->add("app", "a linha com " + token + " dentro");
    // The count of 1 means only the first request gets the fault; the retry is answered normally.
    if (c.fault) stand.fault("/v1/logs", *c.fault, 1);
    Status st = s->flush();  // a held request stays unanswered: the client has given up on it
    if (c.error.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().text().find(c.error), std::string::npos) << st.error().text();
      // The error text must not contain the token.
      EXPECT_EQ(st.error().text().find(token), std::string::npos) << st.error().text();
    }
    EXPECT_EQ(s->queued(), c.kept ? 1u : 0u);
    // A kept line goes with the next attempt, whose number is one higher; refused ones never again.
    ASSERT_TRUE(s->flush());
    auto ok = accepted();
    // Kept lines are accepted on the second flush, lines refused with 400 or 413 never are, and
    // without a fault the first flush already delivered.
    ASSERT_EQ(ok.size(), c.fault && c.kept ? 1u : (c.fault ? 0u : 1u));
    if (!ok.empty()) {
      // The failed attempt used seq 1, so the retry carries 2.
      EXPECT_EQ(ok[0]["seq"], c.fault ? 2 : 1);
      EXPECT_EQ(ok[0]["lines"][0]["msg"], "a linha com " + token + " dentro");
    }
  }
}

TEST_F(ShipperTest, NoUrlKeepsLinesUntilSet) {
  auto s = std::make_unique<Shipper>("90", [] { return std::string("dev-1"); }, [] { return std::string(); });
  s->add("app", "cedo");
  // Without a URL the flush fails and the line stays queued.
  EXPECT_FALSE(s->flush());
  EXPECT_EQ(s->queued(), 1u);
  s->setUrl(url);
  ASSERT_TRUE(s->flush());
  EXPECT_EQ(acceptedMessages(), std::vector<std::string>{"cedo"});
  // seq is still 1, since no request was made while there was no URL.
  EXPECT_EQ(accepted()[0]["seq"], 1);
}

TEST_F(ShipperTest, BatchesAreBoundedInLinesBytesAndNumber) {
  struct Case {
    const char* name;
    size_t lines;
    size_t length;
    std::vector<size_t> firstFlush;  // lines per batch of one flush
  };
  const std::vector<Case> cases = {
      {"by lines", 4500, 10, {2000, 2000, 500}},
      {"five per flush", 12000, 10, {2000, 2000, 2000, 2000, 2000}},
      // (3000 + 40) * 344 = 1,045,760 fits under 1 MiB; one more line would not.
      {"by bytes", 400, 3000, {344, 56}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand.clearRequests();
    auto s = make();
    // Each line is its index padded with dots to the chosen length, so lines differ but all have
    // the same size.
    for (size_t i = 0; i < c.lines; ++i) s->add("app", std::to_string(i) + std::string(c.length - std::to_string(i).size(), '.'));
    ASSERT_TRUE(s->flush());
    auto ok = accepted();
    std::vector<size_t> sizes;
    for (size_t i = 0; i < ok.size(); ++i) {
      sizes.push_back(ok[i]["lines"].size());
      EXPECT_EQ(ok[i]["seq"], i + 1);
    }
    EXPECT_EQ(sizes, c.firstFlush);
    size_t sent = 0;
    for (size_t n : sizes) sent += n;
    // For example 12,000 lines minus five batches of 2000 leaves 2000 queued for the next flush.
    EXPECT_EQ(s->queued(), c.lines - sent);
  }
}

TEST_F(ShipperTest, OfflineOverflowIsCountedAndReportedOnce) {
  auto s = make();
  for (int i = 0; i < 25000; ++i) s->add("app", "linha " + std::to_string(i));
  // The queue keeps 20,000 lines; the 5000 oldest are dropped and counted.
  EXPECT_EQ(s->queued(), 20000u);
  EXPECT_EQ(s->dropped(), 5000u);
  ASSERT_TRUE(s->flush());
  auto ok = accepted();
  ASSERT_GE(ok.size(), 2u);
  // The dropped count goes only in the first batch after the loss and is then reset to zero.
  EXPECT_EQ(ok[0]["dropped"], 5000);
  EXPECT_EQ(ok[1]["dropped"], 0);
  // The first line shipped is number 5000, which shows the oldest lines were the ones dropped.
  EXPECT_EQ(ok[0]["lines"][0]["msg"], "linha 5000");
  EXPECT_EQ(s->dropped(), 0u);
}

TEST_F(ShipperTest, LinesQueuedDuringASendStayForTheNext) {
  auto s = make();
  s->add("app", "antes");
  // Only the first request is held, so the flush blocks until release.
  stand.fault("/v1/logs", vendorsim::Fault::hold(), 1);
  std::jthread sender([&] { EXPECT_TRUE(s->flush()); });
  ASSERT_TRUE(eventually([&] { return !stand.logBatches().empty(); }));
  // Added while the first batch is waiting for its answer.
  s->add("app", "durante");
  stand.release();
  sender.join();
  // The acknowledgement of the first batch removed only its own line; the same flush then sent the
  // newer one in a batch of its own.
  EXPECT_EQ(s->queued(), 0u);
  auto ok = accepted();
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0]["lines"].size(), 1u);
  EXPECT_EQ(ok[0]["lines"][0]["msg"], "antes");
  EXPECT_EQ(ok[1]["lines"].size(), 1u);
  EXPECT_EQ(ok[1]["lines"][0]["msg"], "durante");
}

TEST_F(ShipperTest, FlushForGivesUpWhileAnotherFlushIsStuck) {
  auto s = make();
  s->add("app", "presa");
  // No count: every request is held until the fault is cleared.
  stand.fault("/v1/logs", vendorsim::Fault::hold());
  std::jthread sender([&] { (void)s->flush(); });
  ASSERT_TRUE(eventually([&] { return !stand.logBatches().empty(); }));
  s->flushFor(200ms);  // the send lock is held by the stuck flush: returns without sending
  EXPECT_EQ(stand.logBatches().size(), 1u);
  // The fault is cleared before release, so no later request of the stuck flush is held too.
  stand.clearFault("/v1/logs");
  stand.release();
  sender.join();
  EXPECT_EQ(s->queued(), 0u);
}

TEST_F(ShipperTest, SenderBacksOffAfterFailuresAndResetsAfterSuccess) {
  struct Case {
    const char* name;
    std::optional<vendorsim::Fault> fault;
    int failures;
    std::vector<int64_t> delays;
  };
  // Delays start at 3000 ms, double after each failure up to 60000, and return to 3000 after a
  // success; for 500 six times: 3000, then 6000, 12000, 24000, 48000, 60000 (96000 capped), 60000,
  // then 3000.
  const std::vector<Case> cases = {
      {"413 then nothing to send", vendorsim::Fault::status(413), 1, {3000, 6000, 3000}},
      {"500 six times", vendorsim::Fault::status(500), 6, {3000, 6000, 12000, 24000, 48000, 60000, 60000, 3000}},
      {"all well", std::nullopt, 0, {3000, 3000, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stand.clearRequests();
    if (c.fault) stand.fault("/v1/logs", *c.fault, c.failures);
    std::stop_source stop;
    std::vector<int64_t> delays;
    ShipperOptions o;
    o.wait = [&](std::chrono::milliseconds d, std::stop_token) {
      delays.push_back(d.count());
      // Stops the sender once the expected number of delays was seen; the wait returns at once, so
      // no real time passes.
      if (delays.size() == c.delays.size()) stop.request_stop();
    };
    auto s = make("", o);
    s->add("app", "x");
    std::thread t([&] { s->run(stop.get_token()); });
    t.join();
    EXPECT_EQ(delays, c.delays);
    EXPECT_EQ(s->queued(), 0u);
  }
}

TEST_F(ShipperTest, UrgentWakesTheSenderAndStopFlushesOnceMore) {
  ShipperOptions o;
  // An hour-long first wait means only urgent() can wake the sender in time.
  o.firstWait = 1h;
  auto s = make("", o);
  std::stop_source stop;
  std::thread t([&] { s->run(stop.get_token()); });
  s->add("app", "acorda");
  s->urgent();
  EXPECT_TRUE(eventually([&] { return acceptedMessages().size() == 1; }));
  s->add("app", "última");
  // Stopping the run flushes once more, which delivers the line added just before.
  stop.request_stop();
  t.join();
  EXPECT_EQ(acceptedMessages(), (std::vector<std::string>{"acorda", "última"}));
}

// Writers on several threads while the sender runs: every line arrives once, each writer's in order.
TEST_F(ShipperTest, ConcurrentWritersWhileSending) {
  ShipperOptions o;
  o.firstWait = 5ms;
  auto s = make("", o);
  std::stop_source stop;
  std::thread sender([&] { s->run(stop.get_token()); });
  constexpr int kWriters = 4, kEach = 3000;
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          // Odd writers go through the line buffer of write, even ones through add.
          if (w % 2) s->write("w" + std::to_string(w) + " " + std::to_string(i) + "\n");
          else s->add("app", "w" + std::to_string(w) + " " + std::to_string(i));
        }
      });
  }
  // The writers were joined when their block ended, so an empty queue means everything was sent.
  ASSERT_TRUE(eventually([&] { return s->queued() == 0; }));
  stop.request_stop();
  sender.join();
  std::vector<int> next(kWriters, 0);
  auto got = acceptedMessages();
  EXPECT_EQ(got.size(), size_t{kWriters * kEach});
  for (const auto& m : got) {
    // The writer number is the second character of the message, for example 2 in "w2 17".
    int w = m[1] - '0';
    ASSERT_EQ(m, "w" + std::to_string(w) + " " + std::to_string(next[w])) << "out of order or twice";
    ++next[w];
  }
}

TEST_F(ShipperTest, CrashReportIsQueuedOnceAndRenamed) {
  TempDir dir;
  std::string path = dir.file("crash.log");
  const std::string text = "boom\n  at frame 1\r\n\nlast";
  testsupport::writeAll(path, text);
  auto s = make();
  // The file is renamed with the ".enviado" suffix after queueing, so it is not sent again.
  s->sendCrash(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(path + ".enviado"));
  ASSERT_TRUE(s->flush());
  EXPECT_EQ(acceptedMessages(),
            (std::vector<std::string>{"===== a execução anterior terminou com erro fatal (" + std::to_string(text.size()) +
                                          " bytes) =====",
                                      "boom", "  at frame 1", "last"}));
  EXPECT_EQ(accepted()[0]["lines"][0]["src"], "crash");

  // Nothing for a white-space-only file or a missing one.
  testsupport::writeAll(path, " \n\t\r\n ");
  s->sendCrash(path);
  s->sendCrash(dir.file("nenhum.log"));
  EXPECT_EQ(s->queued(), 0u);
  // A white-space-only file is neither queued nor renamed.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nenhum.log.enviado")));
}

// The most memory this process has held so far, in KiB.
long peakKiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c{};
  GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
  // PeakWorkingSetSize is in bytes, so it is divided by 1024.
  return static_cast<long>(c.PeakWorkingSetSize / 1024);
#else
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
#endif
}

TEST_F(ShipperTest, HugeCrashReportIsReadInPieces) {
  TempDir dir;
  std::string path = dir.file("crash.log");
  // 512 << 20 is 536,870,912 bytes, the number that appears in the header below.
  const uint64_t size = uint64_t{512} << 20;  // sparse: 512 MiB of zero bytes, no line feed
  testsupport::writeAll(path, "x");
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto s = make();
  long before = peakKiB();
  s->sendCrash(path);
  // A growth of more than 200 MiB would mean most of the file was held at once.
  EXPECT_LT(peakKiB() - before, 200 * 1024) << "the file was held in memory";
  // Without line feeds, the content is cut into several lines.
  EXPECT_GT(s->queued(), 1u);
  EXPECT_TRUE(std::filesystem::exists(path + ".enviado"));
  ASSERT_TRUE(s->flush());
  auto ok = accepted();
  ASSERT_FALSE(ok.empty());
  EXPECT_EQ(ok[0]["lines"][0]["msg"], "===== a execução anterior terminou com erro fatal (536870912 bytes) =====");
}

TEST_F(ShipperTest, FollowedFileIsFilteredAndReadAgainWhenTruncated) {
  TempDir dir;
  std::string path = dir.file("engine.log");
  testsupport::writeAll(path, "a\ninput counters raw (last second) 1 2\nb\n");
  auto s = make();
  std::stop_source stop;
  std::thread t([&] {
    // The filter returns true for lines to leave out, so the counters line never gets queued.
    s->tailFile(path, "engine", [](std::string_view l) { return l.find("input counters raw") != l.npos; },
                stop.get_token());
  });
  ASSERT_TRUE(eventually([&] { return s->queued() == 2; }));
  // The new content is shorter than the offset already read, so reading starts again at the
  // beginning.
  testsupport::writeAll(path, "x\n");  // shorter than what was read: start again from the beginning
  EXPECT_TRUE(eventually([&] { return s->queued() == 3; }));
  stop.request_stop();
  t.join();
  ASSERT_TRUE(s->flush());
  EXPECT_EQ(acceptedMessages(), (std::vector<std::string>{"a", "b", "x"}));
  EXPECT_EQ(accepted()[0]["lines"][0]["src"], "engine");
}

// Hours of simulated time offline while lines flow, then the service comes back: the queue stays at
// its cap, and what is delivered after the discarded lines arrives once each, in order.
TEST_F(ShipperTest, SoakOfflineThenBack) {
  // No count: every request fails with 503 until the fault is cleared.
  stand.fault("/v1/logs", vendorsim::Fault::status(503));
  std::stop_source stop;
  int64_t simulated = 0;  // milliseconds
  int next = 0;
  size_t peak = 0;
  bool online = false;
  // Set after make, because the wait option must exist before the shipper does; run, the only
  // caller of wait, starts after that.
  Shipper* self = nullptr;
  ShipperOptions o;
  o.wait = [&](std::chrono::milliseconds d, std::stop_token) {
    simulated += d.count();
    peak = std::max(peak, self->queued());
    if (!online) {
      // While offline, each wait adds 500 lines, well beyond what the queue keeps.
      for (int i = 0; i < 500; ++i) self->add("app", "n" + std::to_string(next++));
      // The service comes back after four simulated hours, and the run stops once the queue is
      // empty.
      if (simulated >= 4 * 3600 * 1000) {
        online = true;
        stand.clearFault("/v1/logs");
      }
    } else if (self->queued() == 0) {
      stop.request_stop();
    }
  };
  auto s = make("", o);
  self = s.get();
  std::thread t([&] { s->run(stop.get_token()); });
  t.join();

  EXPECT_LE(peak, kMaxQueued);
  // The queue must have reached its cap and never gone past it.
  EXPECT_EQ(peak, kMaxQueued);
  std::vector<std::string> got = acceptedMessages();
  ASSERT_FALSE(got.empty());
  int first = std::stoi(got[0].substr(1));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], "n" + std::to_string(first + static_cast<int>(i)));
  EXPECT_EQ(first + static_cast<int>(got.size()), next);
  int64_t reported = 0;
  for (const auto& b : accepted()) reported += b["dropped"].get<int64_t>();
  // The dropped counts reported in all batches must add up to exactly the lines before the first
  // one delivered.
  EXPECT_EQ(reported, first);
  EXPECT_EQ(s->dropped(), 0u);
}

}  // namespace
}  // namespace marvane::remotelog
