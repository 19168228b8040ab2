/*
 * Checks the frame codec and `ipc::Client` against a `FakeEngine` that holds the other end of a
 * pipe pair. `serve` runs a thread that reads each request frame, parses it and passes it to a
 * rule, then writes back whatever the rule returns; a test may also push frames directly with
 * `send`. Both paths go through one mutex, so frames are never interleaved. The cases cover frame
 * size limits, request and message encoding, call ids and concurrent calls, engine errors,
 * time-outs and stray replies, event delivery, connection death, bad frames, and the dial
 * deadline.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "ipc/client.h"
#include "ipc/frame.h"

using namespace marvane;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The engine's end of a pipe pair, answering frames by a rule.
struct FakeEngine {
  // The engine's end of the pipe; the client owns the other end.
  std::unique_ptr<platform::PipeConn> conn;
  std::shared_ptr<ipc::Client> client;
  std::thread loop;
  // Serializes writes from the serve thread and from the test thread, so two frames never mix on
  // the pipe.
  std::mutex wmu;

  FakeEngine() {
    auto [a, b] = platform::pipePair();
    conn = std::move(b);
    client = ipc::Client::over(std::move(a));
  }
  // Order matters: shutting the client down and then closing the engine end makes the loop's
  // blocked `readFrame` fail, so the join below can return.
  ~FakeEngine() {
    client->shutdown(nullptr);
    conn->close();
    if (loop.joinable()) loop.join();
  }
  void send(const std::string& payload) {
    std::lock_guard lock(wmu);
    // `ASSERT_TRUE` in a void function only returns from `send`; on the serve thread the failure
    // is recorded but the loop goes on.
    ASSERT_TRUE(ipc::writeFrame(*conn, payload));
  }
  // Answers every request with rule(request); an empty answer sends nothing.
  void serve(std::function<std::string(const json&)> rule) {
    // The thread captures `this`, so it must be joined before the members go away, which the
    // destructor does.
    loop = std::thread([this, rule] {
      for (;;) {
        auto p = ipc::readFrame(*conn);
        if (!p) return;
        std::string answer = rule(json::parse(*p));
        if (!answer.empty()) send(answer);
      }
    });
  }
};

std::string reply(const json& req, const json& result) {
  // Echoing the request's id is what lets the client match the reply to the call that is waiting
  // for it.
  return json{{"v", 1}, {"id", req["id"]}, {"result", result}}.dump();
}

}  // namespace

TEST(Frames, LimitsBothWays) {
  auto [a, b] = platform::pipePair();
  // 65536 bytes is the largest payload accepted. The write runs on its own thread so a pipe that
  // cannot hold the whole frame does not block the test before `readFrame` drains it.
  std::string max(65536, 'x');
  std::thread w([&] { EXPECT_TRUE(ipc::writeFrame(*a, max)); });
  auto got = ipc::readFrame(*b);
  w.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 65536u);

  // One byte over the limit is refused on the writing side, with the same message the reader
  // gives.
  auto big = ipc::writeFrame(*a, std::string(65537, 'x'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "quadro grande demais (65537 bytes)");

  // A length above the limit read from the peer is refused before the payload is read.
  const char head[4] = {0x01, 0x00, 0x01, 0x00};  // 65537
  // Read as little-endian, bytes 01 00 01 00 give 1 + 65536 = 65537, one over the limit, so only
  // the header is written.
  ASSERT_TRUE(a->writeAll(head, 4));
  auto refused = ipc::readFrame(*b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "quadro grande demais (65537 bytes)");
}

TEST(Frames, RequestEncoding) {
  // With `nullopt` the "params" key is left out entirely, but an empty object is kept as
  // `"params":{}`.
  EXPECT_EQ(ipc::encodeRequest("1", "get_status", std::nullopt), R"({"v":1,"id":"1","method":"get_status"})");
  EXPECT_EQ(ipc::encodeRequest("2", "arm_capture", json::object()),
            R"({"v":1,"id":"2","method":"arm_capture","params":{}})");
}

TEST(Frames, MessageDecoding) {
  auto ev = ipc::decodeMessage(R"({"event":"status","data":{"session":"idle"}})");
  ASSERT_TRUE(ev);
  // A message without "seq" decodes with seq 0.
  EXPECT_EQ(ev->seq, 0u);
  EXPECT_EQ(ev->event, "status");
  EXPECT_EQ(ev->data["session"], "idle");  // decoded once, handed on as a value
  // A message carrying both "result" and "error" still decodes, with its error set.
  auto err = ipc::decodeMessage(R"({"id":"3","result":{},"error":{"code":"SESSION_BUSY","message":"x","retryable":true}})");
  ASSERT_TRUE(err && err->error);
  EXPECT_EQ(err->error->code, "SESSION_BUSY");
  EXPECT_TRUE(err->error->retryable);
  // Rejected: empty text, a non-object, non-JSON, a numeric id, a negative seq, and an error that
  // is not an object.
  for (const char* bad : {"", "[]", "nope", R"({"id":5})", R"({"seq":-1})", R"({"error":"x"})"})
    EXPECT_FALSE(ipc::decodeMessage(bad)) << bad;
}

TEST(Client, ParamsKeyAndConcurrentCalls) {
  FakeEngine e;
  std::mutex mu;
  std::vector<json> seen;
  e.serve([&](const json& req) {
    {
      std::lock_guard lock(mu);
      seen.push_back(req);
    }
    return reply(req, json{{"echo", req.value("params", json())}});
  });
  e.client->start();
  // Ids are strings handed out in call order, so the first two calls get "1" and "2".
  auto none = e.client->call("get_status", std::nullopt, 2s);
  ASSERT_TRUE(none);
  auto empty = e.client->call("arm_capture", json::object(), 2s);
  ASSERT_TRUE(empty);
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(seen[0].contains("params"));
    EXPECT_EQ(seen[0]["id"], "1");
    EXPECT_EQ(seen[1]["params"], json::object());
    EXPECT_EQ(seen[1]["id"], "2");
  }
  // 8 threads × 50 calls = 400; a call counts only if its echo carries its own n, so replies are
  // never crossed between callers.
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto r = e.client->call("set_context", json{{"n", t * 1000 + i}}, 5s);
        if (r && (*r)["echo"]["n"] == t * 1000 + i) ++ok;
      }
    });
  for (auto& c : callers) c.join();
  EXPECT_EQ(ok.load(), 400);
}

TEST(Client, EngineErrorsTimeoutsLateRepliesAndStrangers) {
  FakeEngine e;
  std::string lateId;
  e.serve([&](const json& req) -> std::string {
    std::string m = req["method"];
    // The reply also carries "result": 1, yet the call fails: the error wins.
    if (m == "fails") return json{{"id", req["id"]}, {"result", 1}, {"error", {{"code", "SESSION_BUSY"}, {"message", "ocupado"}}}}.dump();
    if (m == "slow") {
      // Records the id and sends nothing, so the call times out and this id can be replied to
      // late.
      lateId = req["id"];
      return "";
    }
    return reply(req, true);
  });
  e.client->start();
  auto f = e.client->call("fails", std::nullopt, 2s);
  ASSERT_FALSE(f);
  ASSERT_NE(f.error().as<EngineError>(), nullptr);
  EXPECT_EQ(f.error().text(), "SESSION_BUSY: ocupado");  // code, ": ", then the engine's message
  EXPECT_EQ(f.error().as<EngineError>()->code, "SESSION_BUSY");

  auto t = e.client->call("slow", std::nullopt, 150ms);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "o motor não respondeu a slow em 150ms");
  e.send(json{{"id", lateId}, {"result", "late"}}.dump());   // after the time-out: dropped
  e.send(json{{"id", "999"}, {"result", "nobody"}}.dump());  // no such call: dropped
  // A call that succeeds here shows the reader survived both dropped replies.
  auto next = e.client->call("ok", std::nullopt, 2s);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, true);
}

TEST(Client, EventsInOrderOnTheReader) {
  FakeEngine e;
  std::vector<ipc::Event> events;
  std::mutex mu;
  std::condition_variable cv;
  // The handler runs on the reader thread and receives events in the order they arrived.
  e.client->start([&](const ipc::Event& ev) {
    std::lock_guard lock(mu);
    events.push_back(ev);
    cv.notify_all();
  });
  e.send(R"({"event":"status","seq":7,"data":{"session":"captured"}})");
  e.send(R"({"event":"consoles_found"})");
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 2s, [&] { return events.size() == 2; }));
  EXPECT_EQ(events[0].seq, 7u);
  // A missing "seq" reads as 0 and a missing "data" as null.
  EXPECT_EQ(events[1].seq, 0u);
  EXPECT_TRUE(events[1].data.is_null());
}

TEST(Client, DeathFailsEveryWaitingCallAndClosesOnce) {
  FakeEngine e;
  std::atomic<int> closes{0};
  std::string why;
  std::atomic<int> received{0};
  // The engine never answers, so all six calls stay pending until the pipe closes.
  e.serve([&](const json&) {
    ++received;
    return std::string();
  });
  e.client->start(nullptr, [&](const Error* err) {
    ++closes;
    why = err ? err->text() : "";
  });
  std::vector<std::thread> callers;
  std::atomic<int> closedErrors{0};
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&] {
      auto r = e.client->call("connect", json::object(), 30s);
      if (!r && r.error().text() == "conexão com o motor encerrada") ++closedErrors;
    });
  while (received < 6) std::this_thread::sleep_for(5ms);
  e.conn->close();  // the engine goes away
  for (auto& c : callers) c.join();
  // Every pending call fails with the closed-connection text, not with a time-out.
  EXPECT_EQ(closedErrors.load(), 6);
  EXPECT_EQ(closes.load(), 1);
  EXPECT_FALSE(why.empty());
  // A shutdown after the connection has died does not run the close callback a second time.
  e.client->shutdown(nullptr);
  EXPECT_EQ(closes.load(), 1);
  // Once the client is closed, new calls fail.
  EXPECT_FALSE(e.client->call("get_status", std::nullopt, 1s));
}

TEST(Client, BadFramesFromTheEngineEndTheConnection) {
  // An empty payload and invalid JSON each end the connection; each case gets its own
  // `FakeEngine`.
  for (std::string bad : {std::string(), std::string("{not json")}) {
    FakeEngine e;
    std::atomic<int> closes{0};
    e.client->start(nullptr, [&](const Error* err) {
      // The close callback is given an error, not null.
      EXPECT_NE(err, nullptr);
      ++closes;
    });
    e.send(bad);
    // The client reads as closed a moment before its close callback has run: wait for the callback.
    for (int i = 0; i < 200 && closes.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(e.client->closed());
    EXPECT_EQ(closes.load(), 1);
  }
}

TEST(Client, DialRetriesUntilTheDeadline) {
  auto r = ipc::Client::dial("marvane-test-no-such-endpoint", 300ms);
  ASSERT_FALSE(r);
  // `rfind(prefix, 0) == 0` checks that the text starts with the prefix; the cause follows it.
  EXPECT_EQ(r.error().text().rfind("motor não respondeu em marvane-test-no-such-endpoint: ", 0), 0u);
}
