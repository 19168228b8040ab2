// Building the effective GTA VI document of a user with overrides and parsing it into overlay rows,
// beside a plain JSON parse and dump of the same bytes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/factory.h"
#include "core/profile_info.h"
#include "core/profile_store.h"

using namespace marvane;

namespace {

ProfileStore& storeWithOverride() {
  static ProfileStore store("", {defaultProfile()});
  static bool edited = [] {
    ProfileEdit e = store.view("tovra-gta-vi-ps5")->factory;
    e.binds["base"]["KeyG"] = "jump";
    e.binds["driving"]["KeyH"] = "nothing";
    return store.save("tovra-gta-vi-ps5", e).has_value();
  }();
  (void)edited;
  return store;
}

void bmEffectiveThenParseProfile(benchmark::State& st) {
  ProfileStore& s = storeWithOverride();
  for (auto _ : st) {
    std::string eff = s.effective("tovra-gta-vi-ps5");
    auto info = parseProfile(eff);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(bmEffectiveThenParseProfile);

void bmPlainParseAndDump(benchmark::State& st) {
  const std::string doc = defaultProfile();
  for (auto _ : st) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j.dump(2));
  }
  st.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(bmPlainParseAndDump);

}  // namespace
