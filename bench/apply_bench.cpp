// Sending the GTA VI profile to an engine: the whole apply (the document with the user's
// sensitivities written to the engine's file and offered with set_profile to an engine in this
// process, which reads and parses the file), beside writing the same bytes to a file alone and one
// raw engine round trip of the same request.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/factory.h"
#include "core/hub.h"
#include "core/profile_applier.h"
#include "core/profile_apply.h"
#include "ipc/client.h"
#include "ipc/frame.h"
#include "platform/files.h"

using namespace marvane;
using nlohmann::json;

namespace {

std::string tempDir() {
  auto d = std::filesystem::temp_directory_path() / ("marvane-apply-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d.string();
}

// An engine in this process: set_profile reads and parses the file it is given, as an engine does.
class ProfileEngine {
 public:
  ProfileEngine() {
    name_ = "/tmp/marvane-apply-bench-" + std::to_string(::getpid()) + ".sock";
    listener_ = std::move(*platform::listenPipe(name_));
    thread_ = std::thread([this] {
      while (auto conn = listener_->accept()) {
        std::thread([c = std::shared_ptr<platform::PipeConn>(std::move(*conn))] {
          while (auto p = ipc::readFrame(*c)) {
            auto req = json::parse(*p);
            json result = json::object();
            if (req["method"] == "set_profile") {
              auto text = platform::readFile(req["params"]["path"].get<std::string>());
              result["ok"] = text && json::accept(*text);
            }
            (void)ipc::writeFrame(*c, json{{"id", req["id"]}, {"result", result}}.dump());
          }
        }).detach();
      }
    });
  }
  ~ProfileEngine() {
    listener_->close();
    thread_.join();
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<platform::PipeListener> listener_;
  std::thread thread_;
};

ProfileEngine& engine() {
  static ProfileEngine e;
  return e;
}

void bmApplyProfile(benchmark::State& st) {
  const std::string dir = tempDir();
  Hub hub;
  ProfileKeeper keeper(hub, nullptr);
  std::vector<std::string> docs{defaultProfile()};
  if (!keeper.open(dir + "/perfis", docs)) return st.SkipWithError("store");
  auto cli = *ipc::Client::dial(engine().name(), std::chrono::seconds(2));
  cli->start();
  ProfileApplier applier(
      hub,
      [cli](const std::string& m, const std::optional<json>& p, std::chrono::milliseconds t) -> Result<json> {
        auto r = cli->call(m, p, t);
        if (!r) return fail(r.error());
        return *r;
      },
      keeper, dir, fallbackProfiles());
  for (auto _ : st)
    if (!applier.apply()) st.SkipWithError("apply failed");
  std::filesystem::remove_all(dir);
}
BENCHMARK(bmApplyProfile)->UseRealTime();

// The bytes of the first candidate written to the same kind of file, nothing else.
void bmWriteSameBytes(benchmark::State& st) {
  const std::string dir = tempDir();
  Settings s;
  const std::string bytes = withSens(defaultProfile(), s.aimSens, profileSensFactor(s));
  const std::string path = dir + "/tovra-gta-vi-ps5.json";
  for (auto _ : st)
    if (!platform::writeFileAtomic(path, bytes, 0600)) st.SkipWithError("write failed");
  std::filesystem::remove_all(dir);
}
BENCHMARK(bmWriteSameBytes)->UseRealTime();

// One set_profile request and reply through the client, the engine reading a file already there.
void bmEngineRoundTrip(benchmark::State& st) {
  const std::string dir = tempDir();
  const std::string path = dir + "/p.json";
  (void)platform::writeFileAtomic(path, defaultProfile(), 0600);
  auto cli = *ipc::Client::dial(engine().name(), std::chrono::seconds(2));
  cli->start();
  for (auto _ : st)
    if (!cli->call("set_profile", json{{"path", path}}, std::chrono::seconds(5))) st.SkipWithError("call failed");
  std::filesystem::remove_all(dir);
}
BENCHMARK(bmEngineRoundTrip)->UseRealTime();

}  // namespace
