// Installing a signed package's archive: the download from the service stand-in over HTTPS on
// loopback, hashed with SHA-256 while it streams and written to disk (downloadVerified), beside
// OpenSSL's SHA-256 alone over the same bytes in memory as the baseline. Both report bytes per
// second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/crypto.h"
#include "engine/package.h"
#include "keys.h"
#include "stand_in.h"

namespace {

constexpr size_t kArchive = 64u << 20;

struct Fixture {
  vendorsim::TestKeys keys = vendorsim::makeTestKeys();
  std::string bytes;
  std::filesystem::path dir;
  std::unique_ptr<vendorsim::StandIn> server;
  marvane::engine::Manifest manifest;

  Fixture() {
    std::mt19937_64 rng(7);
    bytes.assign(kArchive, '\0');
    for (char& c : bytes) c = char(rng());
    dir = std::filesystem::temp_directory_path() / ("marvane-package-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto tls = vendorsim::writeTlsFiles(keys, dir.string());
    setenv("MARVANE_TEST_CA", tls->caPath.c_str(), 1);
    server = std::make_unique<vendorsim::StandIn>(keys);
    auto base = server->start();
    server->put("/pacotes/motor.zip", bytes);
    manifest.name = "1";
    manifest.url = *base + "/pacotes/motor.zip";
    manifest.sha256 = vendorsim::sha256Hex(bytes);
    manifest.size = int64_t(bytes.size());
  }
  ~Fixture() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_DownloadHashWrite(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string target = (f.dir / "motor-download.zip").string();
  for (auto _ : state) {
    auto st = marvane::engine::downloadVerified(f.manifest, target, std::chrono::seconds(60), nullptr);
    if (!st) state.SkipWithError(st.error().text().c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kArchive));
}
BENCHMARK(BM_DownloadHashWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: SHA-256 of the same bytes already in memory.
void BM_Sha256InMemory(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(marvane::sha256(f.bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kArchive));
}
BENCHMARK(BM_Sha256InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
