// stravo-engine (simulated): a stand-in for the streaming engine that honours its command line, the
// token hand-off, the pipe protocol and the files it writes, with a fake PS5 and a fake Xbox. Run it
// with --help for the options; README.md lists the environment switches for tests.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "args.h"
#include "engine.h"
#include "feedback.h"
#include "knobs.h"
#include "platform/files.h"
#include "platform/pipe.h"
#include "server.h"
#include "simlog.h"
#include "sys.h"

using namespace sim;
namespace platform = marvane::platform;

namespace {

bool validToken(const std::string& t) {
  return t.size() == 64 && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Counts starts in a small file and says whether this one must fail with a busy hotkey.
bool hotkeyBusyThisStart(const Options& opts, const Knobs& knobs) {
  if (knobs.busyHotkeyStarts <= 0) return false;
  std::string dir = opts.stateDir.empty() ? opts.dataDir() : opts.stateDir;
  std::string path = platform::joinPath(dir, "sim-starts");
  int starts = 0;
  if (auto text = platform::readFile(path)) {
    auto t = *text;
    std::from_chars(t.data(), t.data() + t.size(), starts);
  }
  ++starts;
  (void)platform::mkdirAll(dir);
  (void)platform::writeFile(path, std::to_string(starts) + "\n");
  return starts <= knobs.busyHotkeyStarts;
}

// Ends the engine when its parent goes away, crashes on request after a delay, and reports changes of
// the live finish file.
void housekeeping(long parent, const Options& opts, const Knobs& knobs, SimLog& log) {
  auto start = std::chrono::steady_clock::now();
  std::string finish;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!knobs.outliveParent && sys::parentId() != parent) {
      log.say("o processo pai terminou; encerrando");
      log.flush();
      sys::quit(0);
    }
    if (knobs.crashAfterMs >= 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(knobs.crashAfterMs)) {
      log.say("queda simulada (SIM_ENGINE_CRASH)");
      log.flush();
      sys::crash();
    }
    if (!opts.finishFile.empty()) {
      auto text = platform::readFile(opts.finishFile);
      if (text && *text != finish) {
        finish = *text;
        std::string shown = finish;
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        log.line(fmt::format("acabamento ao vivo: {}", shown));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long parent = sys::parentId();
  auto parsed = parseArgs(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "stravo-engine: %s\n\n%s", parsed.error().text().c_str(), usageText());
    return 2;
  }
  Options opts = std::move(*parsed);
  if (opts.help) {
    std::fputs(usageText(), stdout);
    return 0;
  }
  for (const auto& w : opts.warnings) std::fprintf(stderr, "aviso: %s\n", w.c_str());
  Knobs knobs = readKnobs();
  for (const auto& w : knobs.warnings) std::fprintf(stderr, "aviso: %s\n", w.c_str());

  static SimLog log(opts.logFile);
  log.say(fmt::format("stravo-engine simulado {} (pid do pai {}), canal {}, console {}{}", knobs.version,
                      parent, opts.endpoint, opts.backend, opts.mock ? ", --mock" : ""));
  std::string flags;
  for (const auto& [k, v] : opts.values) flags += fmt::format(" {} {}", k, v);
  log.line("opções:" + flags);
  if (!knobs.xboxRoot.empty()) log.line("runtime do Xbox: " + knobs.xboxRoot);

  // The token arrives on standard input before anything else; it is never written anywhere.
  auto token = sys::readStdinLine(256);
  if (!token || !validToken(*token)) {
    log.say("token ausente ou inválido na entrada padrão; encerrando");
    std::fputs("stravo-engine: token inválido na entrada padrão\n", stderr);
    log.flush();
    sys::quit(2);
  }
  log.line("token recebido");

  std::thread([parent, &opts, &knobs] { housekeeping(parent, opts, knobs, log); }).detach();

  if (hotkeyBusyThisStart(opts, knobs)) {
    log.line("atalho F10 ocupado (simulado); encerrando");
    std::fputs("Error: HotkeyUnavailable { hotkey: F10 }\n", stderr);
    log.flush();
    sys::quit(1);
  }
  if (knobs.noPipe) {
    log.say("canal não será aberto (SIM_ENGINE_NO_PIPE)");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

  static Feedback feedback(knobs, log);
  static Engine engine(opts, knobs, log, feedback);
  feedback.onDirective([](const std::string& line) { engine.directive(line); });

  auto listener = platform::listenPipe(opts.endpoint);
  if (!listener) {
    log.say(fmt::format("não consegui abrir o canal: {}", listener.error().text()));
    std::fprintf(stderr, "stravo-engine: %s\n", listener.error().text().c_str());
    log.flush();
    sys::quit(1);
  }
  static Server server(std::move(*listener), *token, engine, knobs, log);
  sys::atQuit([] { server.close(); });
  engine.onPublish([](const std::string& event, const nlohmann::json& data) { server.broadcast(event, data); });
  log.say(fmt::format("canal aberto: {}", platform::pipePath(opts.endpoint)));
  server.run();
  log.flush();
  sys::quit(1);
}
