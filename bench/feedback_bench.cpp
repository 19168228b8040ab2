// The feedback classification over a long generated trace, in lines per second, beside a plain split
// of the same bytes into lines and fields; and the reaction time from a car-entry line appended to
// the feedback file to `set_context` arriving at an engine in this process, with the file followed
// through change notifications and, as the baseline, by polling every 250 ms.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/feedback.h"
#include "ipc/client.h"
#include "ipc/frame.h"
#include "platform/tail.h"

using namespace marvane;
using namespace std::chrono_literals;

namespace {

class StillClock : public FeedbackClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void after(std::chrono::milliseconds, std::function<void()>) override {}
};

// A drive repeated: on foot, a brake run, weapons, vibration summaries.
std::vector<std::string> trace(size_t n) {
  static const char* l2s[] = {"05:0000000000", "05:80030000", "21", "05:ff030000", "05:0000000000"};
  static const char* r2s[] = {"05:0000000000", "05:80", "", "25:44", "21:ff03"};
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    size_t k = (i / 7) % 5;
    if (i % 10 == 9)
      out.push_back(fmt::format("{},sec,{},128,128,128,128,0,0,{},{},0,0,0,0,{}", i * 40, i, l2s[k], r2s[k], (i * 37) % 1200));
    else
      out.push_back(fmt::format("{},trig,{},128,128,128,128,0,0,{},{},0,0,0,0", i * 40, i, l2s[k], r2s[k]));
  }
  return out;
}

const std::vector<std::string>& lines() {
  static auto t = trace(1 << 20);
  return t;
}

void bmClassify(benchmark::State& st) {
  StillClock clock;
  std::atomic<long> switches{0};
  FeedbackSwitch fb(clock, FeedbackHooks{[] { return true; }, [] { return true; },
                                          [&](const std::string&) { ++switches; }, [] {}, [] { return false; }});
  fb.followFeedback(nullptr, "captured", "on_foot", "", true);
  const auto& all = lines();
  size_t i = 0;
  for (auto _ : st) {
    fb.line(all[i]);
    if (++i == all.size()) i = 0;
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(bmClassify);

// The same bytes split into lines' fields, nothing decided.
void bmPlainSplit(benchmark::State& st) {
  const auto& all = lines();
  size_t i = 0;
  for (auto _ : st) {
    std::string_view l = all[i];
    size_t fields = 1;
    for (char c : l) fields += c == ',';
    benchmark::DoNotOptimize(fields);
    if (++i == all.size()) i = 0;
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(bmPlainSplit);

long rssKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Ten million lines: the resident memory before and after, as counters.
void bmTenMillionLinesMemory(benchmark::State& st) {
  StillClock clock;
  FeedbackSwitch fb(clock, FeedbackHooks{[] { return true; }, [] { return true; }, [](const std::string&) {}, [] {},
                                          [] { return false; }});
  const auto& all = lines();
  long before = 0, after = 0;
  for (auto _ : st) {
    before = rssKiB();
    for (size_t i = 0; i < 10'000'000; ++i) fb.line(all[i % all.size()]);
    after = rssKiB();
  }
  st.counters["rss_before_kib"] = static_cast<double>(before);
  st.counters["rss_after_kib"] = static_cast<double>(after);
}
BENCHMARK(bmTenMillionLinesMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// An engine in this process on a Unix socket; notes when set_context arrives.
class ContextEngine {
 public:
  ContextEngine() {
    name_ = "/tmp/marvane-fb-bench-" + std::to_string(::getpid()) + ".sock";
    listener_ = std::move(*platform::listenPipe(name_));
    thread_ = std::thread([this] {
      while (auto conn = listener_->accept()) {
        std::thread([this, c = std::shared_ptr<platform::PipeConn>(std::move(*conn))] {
          while (auto p = ipc::readFrame(*c)) {
            auto req = nlohmann::json::parse(*p);
            if (req["method"] == "set_context") {
              std::lock_guard lock(mu);
              arrived = std::chrono::steady_clock::now();
              cv.notify_all();
            }
            (void)ipc::writeFrame(*c, nlohmann::json{{"id", req["id"]}, {"result", nlohmann::json::object()}}.dump());
          }
        }).detach();
      }
    });
  }
  ~ContextEngine() {
    listener_->close();
    thread_.join();
  }
  const std::string& name() const { return name_; }
  std::mutex mu;
  std::condition_variable cv;
  std::chrono::steady_clock::time_point arrived{};

 private:
  std::string name_;
  std::unique_ptr<platform::PipeListener> listener_;
  std::thread thread_;
};

// Appends a car-entry line to the followed file and waits until `set_context` reaches the engine;
// reports the distribution of that time.
void reaction(benchmark::State& st, bool notifications) {
  auto dir = std::filesystem::temp_directory_path() / ("marvane-fb-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "sinais-controle.csv").string();
  std::ofstream(path, std::ios::trunc) << "t_ms,kind\n";
  static ContextEngine engine;
  auto cli = *ipc::Client::dial(engine.name(), std::chrono::seconds(2));
  cli->start();
  StillClock clock;
  FeedbackSwitch fb(clock, FeedbackHooks{[] { return true; }, [] { return true; },
                                          [cli](const std::string& ctx) {
                                            // as the application does: the request on a task of its own
                                            std::thread([cli, ctx] {
                                              (void)cli->call("set_context", nlohmann::json{{"context", ctx}}, 5s);
                                            }).detach();
                                          },
                                          [] {}, [] { return false; }});
  platform::TailOptions o;
  o.notifications = notifications;
  std::jthread tail([&](std::stop_token stop) {
    platform::followFile(path, [&](std::string_view l) { fb.line(l); }, stop, o);
  });
  std::vector<double> ms;
  int64_t t = 1000;
  for (auto _ : st) {
    st.PauseTiming();
    fb.followFeedback(nullptr, "captured", "on_foot", "driving", true);
    std::this_thread::sleep_for(1600ms);  // entries are at least 1.5 s apart
    st.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    {
      std::ofstream f(path, std::ios::app);
      f << fmt::format("{},trig,1,0,0,0,0,0,0,05:80030000,05:80,0,0,0,0\n", t += 5000);
    }
    std::unique_lock lock(engine.mu);
    engine.cv.wait_for(lock, 2s, [&] { return engine.arrived > t0; });
    ms.push_back(std::chrono::duration<double, std::milli>(engine.arrived - t0).count());
  }
  tail.request_stop();
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(p * ms.size()))]; };
  st.counters["p50_ms"] = pct(0.5);
  st.counters["p99_ms"] = pct(0.99);
  st.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
  std::filesystem::remove_all(dir);
}

void bmReactionNotified(benchmark::State& st) { reaction(st, true); }
BENCHMARK(bmReactionNotified)->Iterations(30)->Unit(benchmark::kMillisecond);
void bmReactionPolled(benchmark::State& st) { reaction(st, false); }
BENCHMARK(bmReactionPolled)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
