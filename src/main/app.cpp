#include "main/app.h"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "base/build_settings.h"
#include "base/log.h"
#include "base/service.h"
#include "base/text.h"
#include "base/version.h"
#include "core/backend.h"
#include "core/demo.h"
#include "core/factory.h"
#include "core/real.h"
#include "engine/launch.h"
#include "core/hub.h"
#include "main/autostart.h"
#include "main/log_shipping.h"
#include "main/quit.h"
#include "main/watch.h"
#include "platform/autostart.h"
#include "platform/tray.h"
#include "platform/device.h"
#include "platform/files.h"
#include "platform/instance.h"
#include "platform/signals.h"
#include "platform/ui.h"
#include "core/profile_apply.h"
#include "core/profile_info.h"
#include "overlay/cheat_menu.h"
#include "overlay/control_overlay.h"
#include "overlay/start_notice.h"
#include "update/app_updater.h"
#include "update/installed.h"
#include "platform/window.h"
#include "server/api.h"

namespace marvane {

std::string dataFolder(const Flags& f) { return f.dataDir.empty() ? engine::dataRoot() : f.dataDir; }

void keepPreviousCrashReport(const std::string& dataDir) {
  const std::string crash = platform::joinPath(dataDir, kCrashFile);
  if (platform::fileSize(crash) > 0) (void)platform::renameFile(crash, platform::joinPath(dataDir, kPreviousCrashFile));
}

std::string lookupBase(const Flags& f, const std::string& exeDir) {
  if (!f.lookupServer.empty()) return f.lookupServer;
  if (auto t = platform::readFile(platform::joinPath(exeDir, "servidor.txt"))) {
    std::string v(trimSpace(*t));
    if (!v.empty()) return v;
  }
  return std::string(service::baseUrl());
}

bool isTester(const std::string& id) {
  std::string_view set = build::kTesters;
  while (!set.empty()) {
    auto end = set.find(';');
    std::string_view item = trimSpace(set.substr(0, end));
    if (!item.empty() && item == id) return true;
    if (end == std::string_view::npos) break;
    set.remove_prefix(end + 1);
  }
  return false;
}

namespace {

[[noreturn]] void fatal(const Error& err) {
  logf("erro fatal: {}", err.text());
  Log::flush();
  std::string line = "TOVRA: " + err.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

// The quit action of the backends: fired a moment later, so that the reply to the quit request
// still reaches the page before the process ends.
void quitSoon(QuitSignal& quit) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  quit.fire();
}

// The engine location shown in the diagnostics header; the engine host fills it in.
std::string diagHeader(const Flags& f, const std::string& dataDir) {
  auto found = engine::locate(f.engineDir);
  return fmt::format("motor: {} (erro ao localizar: {})\ndados: {}", found ? *found : std::string(),
                     found ? std::string("<nil>") : found.error().text(), dataDir);
}

// The key overlay over the game, on a thread of its own for the life of the process (nothing
// without a display).
// The port of the interface URL "http://127.0.0.1:<port>/".
int portOf(const std::string& url) {
  size_t colon = url.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

std::optional<overlay::GameRect> gameWindow(int pid) {
  auto w = platform::gameWindowRect(pid);
  if (!w) return std::nullopt;
  return overlay::GameRect{w->left, w->top, w->right, w->bottom, w->foreground};
}

// The key overlay and the cheat menu, each on a thread of its own for the life of the process.
void startOverlays(TaskGroup& tasks, Real& real) {
  tasks.run("sobreposição", [&real](std::stop_token st) {
    overlay::OverlayHooks hooks;
    hooks.state = [&real] {
      HudInfo info = real.hudInfo();
      return overlay::OverlayState{info.situation, info.profile, info.show, info.pid, xboxPlatform().load()};
    };
    hooks.toggle = [&real] { real.togglePad(); };
    hooks.gameWindow = gameWindow;
    hooks.keyLabel = [](std::string_view key) { return keyLabel(key); };
    overlay::runControlOverlay(std::move(hooks), st);
  });
  tasks.run("trapaças", [&real](std::stop_token st) {
    CheatControl& c = real.cheats();
    overlay::CheatHooks hooks;
    hooks.check = [&c] { return c.check(); };
    hooks.open = [&c] { return c.open(); };
    hooks.play = [&c](std::stop_token cancel, const std::string& id, std::function<void(int, int)> progress) {
      return c.play(cancel, id, std::move(progress));
    };
    hooks.close = [&c](bool wasOn) { c.close(wasOn); };
    hooks.slow = [&c] { return c.prefs().slow; };
    hooks.setSlow = [&c](bool slow) { c.setSlow(slow); };
    auto state = [&real] { return overlay::MenuState{real.hudInfo().pid, xboxPlatform().load()}; };
    overlay::runCheatMenu(std::move(hooks), state, gameWindow, st);
  });
}

// The notice shown over the game before a session hands it the keyboard and mouse.
bool showNotice(const std::string& profile, int pid, bool xbox, std::stop_token cancel) {
  return overlay::showStartNotice(pid, gameWindow, cancel, overlay::buildStartNotice(profile, xbox));
}

}  // namespace

int runApp(const std::vector<std::string>& args) {
  platform::blockTermSignals();

  // Flags.
  Flags flags;
  ParseOutcome parsed = parseFlags(args, flags);
  if (parsed.kind == ParseOutcome::kHelp) {
    std::fputs(flagUsage().c_str(), stderr);
    return 0;
  }
  if (parsed.kind == ParseOutcome::kBad) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), flagUsage().c_str());
    return 2;
  }
  makePathsAbsolute(flags);

  // A loose copy hands the start over to the installed copy.
  if (!flags.demo && !flags.afterUpdate && update::handOffToInstalled(args)) return 0;

  // Data folder.
  const std::string dataDir = platform::absolutePath(dataFolder(flags));
  (void)platform::mkdirAll(dataDir);
  const std::string urlFile = platform::joinPath(dataDir, "janela.url");

  // One instance per user: a second start shows the first one's interface and ends.
  if (flags.afterUpdate) {
    bool got = false;
    for (int i = 0; i < 80 && !got; ++i) {
      got = platform::firstInstance();
      if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  } else if (!flags.demo && !platform::firstInstance()) {
    auto url = platform::readFile(urlFile);
    if (url && !flags.noOpen) {
      if (!platform::focusUi()) platform::openUi(std::string(trimSpace(*url)));
    }
    return 0;
  }

  // Log shipping (not in demonstration mode, not when switched off), the log file beside it, and
  // the crash file; the previous run's crash report is shipped before this run's replaces it.
  std::unique_ptr<LogShipping> shipping;
  if (!flags.demo && !flags.noRemoteLog) shipping = std::make_unique<LogShipping>();
  Log::Sink fileSink;
  if (auto lf = platform::LogFile::open(platform::joinPath(dataDir, "tovra.log"))) {
    platform::LogFile* file = *lf;
    fileSink = [file](std::string_view line) { file->write(line); };
  }
  Log::setSinks(fileSink, shipping ? shipping->sink() : nullptr);
  keepPreviousCrashReport(dataDir);
  if (shipping) shipping->sendCrash(platform::joinPath(dataDir, kPreviousCrashFile));
  if (auto st = platform::registerCrashFile(platform::joinPath(dataDir, kCrashFile)); !st)
    logf("crash.log: {}", st.error().text());
  if (!flags.demo) update::markInstalledVersion(std::string(kAppVersion));

  // The hub, and the shell's own background tasks (poller, presence watcher), stopped at shutdown.
  Hub hub;
  TaskGroup shellTasks("aplicativo");

  // Account lookup base URL.
  const std::string lookup = lookupBase(flags, platform::dirName(platform::executablePath()));
  logf("busca de conta: {}", quote(lookup));

  // Tests point the log endpoint at their service stand-in, as they do for packages.
  if (shipping) {
    std::string testService = platform::getenv("MARVANE_TEST_SERVICE_URL");
    shipping->start(testService.empty() ? std::string(service::baseUrl()) : testService);
  }

  // Labs features for the testers' devices.
  if (!flags.demo && isTester(platform::deviceId())) hub.update([](State& s) { s.app.labs = true; });

  // The backend: the demonstration one, or the session controller.
  QuitSignal quit;
  std::unique_ptr<Backend> backend;
  std::function<void()> backendShutdown = [] {};
  if (flags.demo) {
    auto demo = std::make_unique<Demo>(hub, defaultProfile(), [&quit] { quitSoon(quit); });
    if (auto st = demo->init(); !st) fatal(st.error());
    backend = std::move(demo);
  } else {
    // Engine launch options.
    RealConfig cfg;
    cfg.opts.engineDir = flags.engineDir;
    cfg.opts.dataDir = dataDir;
    cfg.opts.mock = flags.mock;
    cfg.opts.logFile = platform::joinPath(dataDir, "engine.log");
    cfg.opts.feedbackCsv = platform::joinPath(dataDir, "sinais-controle.csv");
    cfg.opts.inputCsv = platform::joinPath(dataDir, "botoes-enviados.csv");
    if (shipping) {
      shipping->tailEngineLogs(cfg.opts.logFile);
      cfg.shipFeedback = [s = shipping.get()](std::string_view line) { s->shipFeedback(line); };
    }
    // Files the previous run's engine wrote start afresh.
    for (const auto& f : {cfg.opts.feedbackCsv, cfg.opts.inputCsv, cfg.opts.logFile}) (void)platform::removeFile(f);
    cfg.profile = defaultProfile();
    cfg.profileFallbacks = fallbackProfiles();
    cfg.gameProfiles = gameProfiles();
    cfg.onQuit = [&quit] { quitSoon(quit); };
    cfg.startNotice = showNotice;
    auto real = std::make_unique<Real>(hub, std::move(cfg));
    if (auto st = real->init(); !st) fatal(st.error());
    Real* r = real.get();
    backendShutdown = [r] { r->shutdown(); };
    // The engine starts in the background.
    r->startEngineInBackground();
    r->startFeedbackTail();
    startOverlays(shellTasks, *r);
    backend = std::move(real);
  }

  // The local API with the web files and the diagnostics header.
  api::EmbeddedWeb web;
  api::Server server(hub, *backend);
  server.web = &web;
  server.diagDir = dataDir;
  server.diagInfo = diagHeader(flags, dataDir);
  server.lookupBase = lookup;


  // The update driver (not in demonstration mode): the API's check and apply.
  std::unique_ptr<update::AppUpdater> updates;
  if (!flags.demo) {
    updates = std::make_unique<update::AppUpdater>(hub, lookup, platform::executablePath(),
                                                   std::string(build::kUpdatePubkey),
                                                   update::parseVersion(kAppVersion), flags.afterUpdate);
    server.updateCheck = [u = updates.get()] { return u->check(); };
    server.updateApply = [u = updates.get()] { return u->apply(); };
  }

  // Listen; after an update the previous instance may still hold the port for a moment.
  Result<std::string> url = server.listen(flags.port);
  if (!url && flags.afterUpdate) {
    for (int i = 0; i < 20 && !url; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      url = server.listen(flags.port);
    }
  }
  if (!url) fatal(url.error());

  logf("versão {}", kAppVersion);
  startPoller(shellTasks, hub, flags.demo);

  // The interface URL, on standard output and in janela.url.
  std::fputs((*url + "\n").c_str(), stdout);
  std::fflush(stdout);
  logf("interface em {}", *url);
  if (!flags.demo) (void)platform::writeFileAtomic(urlFile, *url);
  std::thread serving([&server] { server.serve(); });
  if (updates) {
    // A restart into a new executable reuses this port, so the open interface reconnects by itself.
    update::RestartHooks restart;
    restart.shutdown = [&backendShutdown] { backendShutdown(); };
    restart.closeListener = [&server, &serving] {
      server.stop();
      if (serving.joinable()) serving.join();  // the port is free once the serving thread has ended
    };
    restart.port = portOf(*url);
    restart.args = args;
    restart.exitProcess = [](int code) {
      Log::flush();
      std::fflush(stdout);
      std::_Exit(code);
    };
    updates->setRestart(std::move(restart));
    shellTasks.run("atualização", [u = updates.get()](std::stop_token st) { u->loop(st); });
  }

  if (!flags.noOpen && !flags.afterUpdate) platform::openUi(*url);

  platform::onTermSignal([&quit] { quit.fire(); });

  // The notification-area icon keeps the application reachable once the interface is closed: then
  // closing the interface only brings the notice that the application is still running. Without an
  // icon, the application quits when the interface goes away.
  bool trayStarted = false;
  if (!flags.demo) {
    const std::string autostartExe = autostartExecutable();
    platform::TrayActions tray;
    tray.open = [ui = *url] {
      if (!platform::focusUi()) platform::openUi(ui);
    };
    tray.quit = [&quit] { quit.fire(); };
    tray.autostartOn = [] { return platform::autostartEnabled(); };
    tray.toggleAutostart = [autostartExe] { toggleAutostart(autostartExe); };
    trayStarted = platform::startTray(std::move(tray));
    if (trayStarted) {
      syncAutostart(dataDir, autostartExe);
      watchUiClose(shellTasks, hub, [] { platform::trayNotice(); });
    }
  }
  if (!trayStarted && !flags.stay && !flags.noOpen) watchUi(shellTasks, hub, [&quit] { quit.fire(); });

  quit.wait();

  // Shutdown: the icon first, then no new requests, open connections and event streams closed, then
  // the backend (the server's workers finish what they were doing once the engine is gone), then
  // the last log lines.
  platform::stopTray();
  shellTasks.stopAll();
  server.stop();
  if (serving.joinable()) serving.join();
  backendShutdown();
  if (shipping) {
    shipping->stop();
    Log::setSinks(fileSink, nullptr);
  }
  if (!flags.demo) (void)platform::removeFile(urlFile);
  Log::flush();
  std::fflush(stdout);
  return 0;
}

}  // namespace marvane
