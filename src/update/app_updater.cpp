/*
 * Drives one Updater for the running application: the constructor wires its state changes into the
 * hub and reports a failed previous start, loop polls on a timer and installs automatically when
 * nothing is in session, and check and apply serve the API. Deferred work goes through later,
 * whose threads end with the object. Every install path ends in restartInto, which stops this
 * backend, frees the port, starts the new executable on the same port and exits; when that
 * executable dies at once, the previous one is restored and started instead.
 */
#include "update/app_updater.h"

#include <filesystem>
#include <thread>

#include "base/fs_path.h"
#include "base/log.h"
#include "base/tasks.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "update/installed.h"

namespace marvane::update {

namespace fs = std::filesystem;

AppUpdater::AppUpdater(Hub& hub, std::string base, std::string exe, std::string key, std::int64_t current,
                       bool afterUpdate, AppUpdaterTimes times)
    : hub_(hub), base_(std::move(base)), exe_(std::move(exe)), times_(times) {
  UpdaterConfig c;
  c.base = base_;
  c.current = current;
  c.exe = exe_;
  c.key = std::move(key);
  // Each state change is copied into the hub as ordered JSON by dumping the updater's JSON and
  // parsing it again.
  c.onState = [this](const UpdateState& s) {
    hub_.update([&](State& st) { st.update = nlohmann::ordered_json::parse(s.toJson().dump()); });
  };
  c.log = [](const std::string& line) { logf("{}", line); };
  // Manifest lookups are capped at 30 s: with the default checkLimit of 60000 ms the timeout is
  // 30000 ms.
  c.manifestTimeout = std::min(times_.checkLimit, std::chrono::milliseconds(30000));
  c.downloadTimeout = times_.longLimit;
  updater_ = std::make_unique<Updater>(c);
  // init runs before the failed-start report, so its idle or disabled status does not overwrite
  // the error that report sets.
  updater_->init();
  // A new version that did not start was put aside by the previous process, which then came back.
  if (afterUpdate && fs::exists(fsPath(exe_ + ".falhou"))) updater_->reportFailedStart();
}

void AppUpdater::setRestart(RestartHooks hooks) {
  std::lock_guard lock(mu_);
  hooks_ = std::move(hooks);
}

bool AppUpdater::idle() {
  std::string s;
  hub_.read([&](const State& st) { s = st.session.state; });
  // An empty session state counts as idle, and so does one that ended in error.
  return s.empty() || s == "idle" || s == "error";
}

bool AppUpdater::autoUpdate() {
  bool on = false;
  hub_.read([&](const State& st) { on = st.settings.autoUpdate; });
  return on;
}

void AppUpdater::later(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  later_.emplace_back(std::move(fn));
}

Status AppUpdater::check() {
  auto newer = updater_->check();
  if (!newer)
    return fail(errf(503, "UPDATE_CHECK_FAILED", "Não consegui consultar o servidor de atualizações. Confira a internet."));
  // When the updater is busy, check yields false rather than an error, so this call still
  // succeeds; a found version is downloaded on a later thread, not on this API worker.
  if (*newer && autoUpdate()) later([this](std::stop_token st) { (void)updater_->download(st); });
  return {};
}

Status AppUpdater::apply() {
  if (!idle()) return fail(errf(409, "BUSY", "Pare de jogar antes de atualizar."));
  // A loose copy first tries the setup program; only when that fails does it fall back to
  // replacing its own executable.
  if (!isInstalledCopy(exe_)) {
    auto installed = installViaSetup(*updater_, base_, exe_, times_.longLimit);
    if (installed) {
      std::error_code ec;
      // A downloaded loose update is no longer needed once the installed copy is going to run.
      fs::remove(fsPath(exe_ + ".new"), ec);
      logf("instalação: app instalado em {}; abrindo a cópia instalada", *installed);
      later([this, target = *installed](std::stop_token st) {
        // The restart happens only when sleepFor returns true, the same result that keeps loop
        // going.
        if (sleepFor(st, times_.pause)) restartInto(target);
      });
      return {};
    }
    logf("instalação: {}; atualizando só o .exe solto", installed.error().text());
  }
  // download returns at once when a verified file is already waiting; otherwise it fetches
  // synchronously on this worker.
  if (auto st = updater_->download(); !st) return fail(errf(502, "UPDATE_FAILED", st.error().text()));
  if (auto st = updater_->swap(); !st)
    return fail(errf(500, "UPDATE_FAILED", "Não consegui instalar a atualização: " + st.error().text()));
  later([this](std::stop_token st) {
    if (sleepFor(st, times_.pause)) restartInto(exe_);
  });
  return {};
}

void AppUpdater::loop(std::stop_token stop) {
  if (!updater_->enabled()) return;
  // The first check comes firstCheck after start, then one every `every`; ticks only decide when
  // to look, so a check can lag by up to one tick.
  auto nextCheck = std::chrono::steady_clock::now() + times_.firstCheck;
  bool installerTried = false;
  while (sleepFor(stop, times_.tick)) {
    if (std::chrono::steady_clock::now() >= nextCheck) {
      nextCheck = std::chrono::steady_clock::now() + times_.every;
      auto newer = updater_->check(stop);
      // A failed check yields no value and is skipped here; the next one waits a full interval.
      if (newer && *newer && autoUpdate()) (void)updater_->download(stop);
    }
    UpdateState s = updater_->state();
    if (s.status == "ready" && autoUpdate() && idle()) {
      logf("atualização: instalando a versão {} sozinho (nada conectado)", s.latest);
      if (auto st = apply(); !st) logf("atualização: {}", st.error().text());
    } else if (!installerTried && s.status == "uptodate" && autoUpdate() && idle() && !isInstalledCopy(exe_)) {
      // Limits the automatic install of a loose copy to one attempt per process, so a failing
      // installer is not rerun on every tick.
      installerTried = true;
      auto installed = installViaSetup(*updater_, base_, exe_, times_.longLimit);
      if (!installed) {
        logf("instalação: {}; segue o .exe solto", installed.error().text());
      } else {
        logf("instalação: app instalado em {}; abrindo a cópia instalada", *installed);
        // Called directly on the loop thread, without the pause that apply uses.
        restartInto(*installed);
      }
    }
  }
}

std::vector<std::string> AppUpdater::successorArgs(int port, const std::vector<std::string>& args) {
  // Port 8080 with {"--port=9000", "--no-open", "-v"} gives {"--port=8080", "--after-update",
  // "-v"}.
  std::vector<std::string> out = {"--port=" + std::to_string(port), "--after-update"};
  for (const auto& a : args) {
    if (a.starts_with("--port") || a.starts_with("-port") || a.find("after-update") != std::string::npos ||
        a.find("no-open") != std::string::npos)
      continue;
    out.push_back(a);
  }
  return out;
}

void AppUpdater::restartInto(const std::string& target) {
  std::call_once(restartOnce_, [&] {
    RestartHooks h;
    {
      std::lock_guard lock(mu_);
      // Hooks are copied under the lock so a concurrent setRestart cannot change them midway
      // through the restart.
      h = hooks_;
    }
    if (h.shutdown) h.shutdown();
    // Backend and listener close before the successor starts, so the port it is handed is free.
    if (h.closeListener) h.closeListener();
    platform::releaseInstance();
    const std::vector<std::string> args = successorArgs(h.port, h.args);
    auto started = platform::startDetached(target, args);
    // A new executable that ends at once did not start either: it never got to take the port.
    if (started) {
      // Polled every 50 ms for up to startWatch (2000 ms by default); a process gone by then
      // counts as a failed start.
      const auto until = std::chrono::steady_clock::now() + times_.startWatch;
      while (std::chrono::steady_clock::now() < until && platform::processRunning(*started))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!platform::processRunning(*started)) started = fail("terminou logo ao abrir");
    }
    if (!started) {
      // Target equal to exe_ means a swapped update: the new file is set aside as .falhou, .old
      // takes the name back, and the restart carries --after-update, so the restored version's
      // constructor finds .falhou and reports the failure.
      if (fsPath(target).lexically_normal() == fsPath(exe_).lexically_normal()) {
        logf("atualização: não consegui abrir a versão nova ({}); voltando a anterior", started.error().text());
        std::error_code ec;
        fs::rename(fsPath(exe_), fsPath(exe_ + ".falhou"), ec);
        fs::rename(fsPath(exe_ + ".old"), fsPath(exe_), ec);
        // The previous version comes back on the same port, so the open interface keeps working.
        (void)platform::startDetached(exe_, args);
      } else {
        // A failed installed copy leaves this executable untouched, so it is simply started again
        // with the same arguments.
        logf("instalação: não consegui abrir a cópia instalada ({}); reabrindo esta", started.error().text());
        (void)platform::startDetached(exe_, args);
      }
    } else {
      logf("atualização: versão nova aberta; encerrando a anterior");
    }
    // This process exits with 0 in every case, including when the fallback start also failed.
    if (h.exitProcess) h.exitProcess(0);
  });
}

}  // namespace marvane::update
