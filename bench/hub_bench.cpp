// Cost of publishing one state update to N subscribers, beside encoding the same document alone.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/hub.h"

using namespace marvane;

namespace {

// A document of the size a running session shows: consoles, monitors, game settings and the key rows
// of six situations.
void fill(State& s) {
  s.engine.running = true;
  s.engine.version = "0.5.15";
  s.monitors = std::vector<Monitor>{{"DP-1", "", 2560, 1440, true, "Monitor 1 (principal) · 2560×1440", 0},
                                    {"DP-2", "DELL U2720Q", 3840, 2160, false, "Monitor 2 · DELL U2720Q · 3840×2160", 2560}};
  s.consoles = std::vector<Console>{{"ps5-1", "PS5 da sala", "192.0.2.10", "ps5", "on", true},
                                    {"xbox-1", "Xbox Series X", "192.0.2.11", "xbox", "rest", false}};
  s.session.state = "connected";
  s.session.consoleId = "ps5-1";
  s.control.on = true;
  s.context = "on_foot";
  s.profile.id = "tovra-gta-vi-ps5";
  s.profile.name = "GTA VI · PS5 · TOVRA";
  s.gameSettings = std::vector<GameSetting>{};
  for (int i = 0; i < 7; ++i)
    s.gameSettings->push_back({"Sensibilidade da mira", "Configurações > Controles", "14 (máx.)", i < 6});
  for (const char* ctx : {"on_foot", "aiming", "driving", "flying", "menu", "map"})
    for (int i = 0; i < 30; ++i) s.keys[ctx].push_back({"Shift (segurar)", "Correr / nadar rápido (L3)"});
}

void bmPlainEncoding(benchmark::State& st) {
  State s;
  fill(s);
  size_t bytes = 0;
  for (auto _ : st) {
    std::string doc = encodeState(s);
    bytes = doc.size();
    benchmark::DoNotOptimize(doc);
  }
  st.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(bmPlainEncoding);

// The same document through a generic JSON library, for scale.
void bmNlohmannDump(benchmark::State& st) {
  State s;
  fill(s);
  auto j = nlohmann::ordered_json::parse(encodeState(s));
  for (auto _ : st) benchmark::DoNotOptimize(j.dump());
}
BENCHMARK(bmNlohmannDump);

void bmHubUpdate(benchmark::State& st) {
  Hub hub;
  hub.update(fill);
  std::vector<std::shared_ptr<SubQueue>> subs;
  for (int i = 0; i < st.range(0); ++i) subs.push_back(hub.subscribe());
  int n = 0;
  for (auto _ : st) hub.update([&](State& s) { s.settings.bitrate = ++n; });
  st.counters["subscribers"] = static_cast<double>(st.range(0));
}
BENCHMARK(bmHubUpdate)->Arg(0)->Arg(1)->Arg(8)->Arg(64);

}  // namespace
