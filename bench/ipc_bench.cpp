// One engine request's round trip through the client, beside the raw round trip of the same frame
// bytes over a socket pair, so that the client's own cost shows as a ratio.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <unistd.h>

#include "ipc/client.h"
#include "ipc/frame.h"

using namespace marvane;
using nlohmann::json;

namespace {

// An engine in this process on a Unix socket: answers every request with an empty result.
class EchoEngine {
 public:
  EchoEngine() {
    name_ = "/tmp/marvane-bench-" + std::to_string(::getpid()) + ".sock";
    listener_ = std::move(*platform::listenPipe(name_));
    thread_ = std::thread([this] {
      while (auto conn = listener_->accept()) {
        std::thread([c = std::shared_ptr<platform::PipeConn>(std::move(*conn))] {
          while (auto p = ipc::readFrame(*c)) {
            auto req = json::parse(*p);
            (void)ipc::writeFrame(*c, json{{"id", req["id"]}, {"result", json::object()}}.dump());
          }
        }).detach();
      }
    });
  }
  ~EchoEngine() {
    listener_->close();
    thread_.join();
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<platform::PipeListener> listener_;
  std::thread thread_;
};

EchoEngine& engine() {
  static EchoEngine e;
  return e;
}

void bmClientCall(benchmark::State& st) {
  static std::shared_ptr<ipc::Client> cli;
  if (st.thread_index() == 0) {
    cli = *ipc::Client::dial(engine().name(), std::chrono::seconds(2));
    cli->start();
  }
  const json params{{"context", "driving"}};
  for (auto _ : st) {
    auto r = cli->call("set_context", params, std::chrono::seconds(5));
    if (!r) st.SkipWithError("call failed");
  }
}
BENCHMARK(bmClientCall)->Threads(1)->Threads(8)->UseRealTime();

// The same request and reply bytes, written and read by hand over a socket pair.
void bmRawRoundTrip(benchmark::State& st) {
  auto [a, b] = platform::pipePair();
  std::shared_ptr<platform::PipeConn> peer(std::move(b));
  std::thread echo([peer] {
    while (auto p = ipc::readFrame(*peer)) {
      auto req = json::parse(*p);
      (void)ipc::writeFrame(*peer, json{{"id", req["id"]}, {"result", json::object()}}.dump());
    }
  });
  const std::string request = ipc::encodeRequest("1", "set_context", json{{"context", "driving"}});
  for (auto _ : st) {
    (void)ipc::writeFrame(*a, request);
    auto r = ipc::readFrame(*a);
    benchmark::DoNotOptimize(r);
  }
  a->close();
  peer->close();
  echo.join();
}
BENCHMARK(bmRawRoundTrip)->UseRealTime();

}  // namespace
