// What the log shipper costs the code that logs: the process log's lines written into the shipper
// from 8 threads, with no sender at all and with a sender stuck on a service that never answers
// (the queue is full and discarding), beside the same lines written to a log file alone.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.h"
#include "remotelog/shipper.h"

using namespace marvane;

namespace {

// A process-log line of a typical length.
std::string logLine(int thread) {
  return "2026/12/15 17:40:00 motor: estado mudou para \"transmitindo\" (console 192.168.0.20, thread " +
         std::to_string(thread) + ")\n";
}

std::unique_ptr<remotelog::Shipper> makeShipper() {
  return std::make_unique<remotelog::Shipper>("90", [] { return std::string(64, 'a'); },
                                              [] { return std::string("token"); });
}

// A loopback listener that takes connections into its backlog and never answers them.
int silentListener(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    return -1;
  port = ntohs(at.sin_port);
  return fd;
}

// A shipper whose sender is stuck in a request that is never answered.
struct Stalled {
  Stalled() : shipper(makeShipper()) {
    uint16_t port = 0;
    fd = silentListener(port);
    shipper->setUrl("http://127.0.0.1:" + std::to_string(port) + "/v1/logs");
    shipper->add("app", "primeira");
    sender = std::jthread([this](std::stop_token st) { shipper->run(st); });
    shipper->urgent();
  }
  ~Stalled() {
    sender.request_stop();
    sender.join();
    if (fd >= 0) ::close(fd);
  }
  std::unique_ptr<remotelog::Shipper> shipper;
  int fd = -1;
  std::jthread sender;
};

void BM_ShipperWriteNoSender(benchmark::State& state) {
  static std::unique_ptr<remotelog::Shipper> shipper;
  if (state.thread_index() == 0) shipper = makeShipper();
  const std::string line = logLine(state.thread_index());
  for (auto _ : state) shipper->write(line);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ShipperWriteNoSender)->Threads(8)->UseRealTime();

void BM_ShipperWriteStalledSender(benchmark::State& state) {
  static Stalled* stalled = new Stalled;  // kept for the life of the program, like the real one
  const std::string line = logLine(state.thread_index());
  for (auto _ : state) stalled->shipper->write(line);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ShipperWriteStalledSender)->Threads(8)->UseRealTime();

void BM_LogFileWrite(benchmark::State& state) {
  static platform::LogFile* file = [] {
    std::string path = (std::filesystem::temp_directory_path() / ("shipper-bench-" + std::to_string(::getpid()) + ".log")).string();
    auto f = platform::LogFile::open(path);
    std::filesystem::remove(path);  // the open descriptor keeps it writable
    return f ? *f : nullptr;
  }();
  if (!file) {
    state.SkipWithError("no log file");
    return;
  }
  const std::string line = logLine(state.thread_index());
  for (auto _ : state) file->write(line);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_LogFileWrite)->Threads(8)->UseRealTime();

}  // namespace
