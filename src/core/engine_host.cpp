/*
 * Runs the life of the engine process and its pipe client. ensureEngine serialises starts on
 * startMu_, builds options from the hub's settings and calls start, which launches, dials and
 * sends hello, with retries that drop the enhanced executable, wait out busy hotkeys and drop the
 * feedback logs. The result is published under mu_, and a watcher task ends the client when the
 * process exits. Closing the pipe leads, through onClosed, to handleExit on a task; only the
 * current client clears the fields and resets the session state in the hub. shutDown_ stops any
 * start that would begin after application exit.
 */
#include "core/engine_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "core/engine_errors.h"
#include "core/engine_messages.h"
#include "core/profile_apply.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Joins with single spaces inside brackets: {"a","b"} gives "[a b]", and an empty list gives "[]".
std::string listText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? " " : "") + items[i];
  return out + "]";
}

// Ends a client that never became the host's: the pipe closed and the reader joined.
void discard(const std::shared_ptr<ipc::Client>& cli, const std::shared_ptr<engine::Process>& proc) {
  // Shutting down the client before join lets its reader thread finish, so join returns; the
  // process is then killed and reaped.
  cli->shutdown(nullptr);
  cli->join();
  proc->kill();
  proc->wait();
}

}  // namespace

EngineHost::EngineHost(Hub& hub, engine::Options base, std::chrono::milliseconds hotkeyRetryWait)
    : hub_(hub), base_(std::move(base)), hotkeyRetryWait_(hotkeyRetryWait), source_(hub, base_.dataDir) {}

// The flag is set first so no new start begins, the current engine is ended, and only then are the
// owned tasks stopped.
EngineHost::~EngineHost() {
  shutDown_ = true;
  endNow();
  tasks_.stopAll();
}

void EngineHost::setHandlers(EventSink onEvent, StartedHook onStarted) {
  onEvent_ = std::move(onEvent);
  onStarted_ = std::move(onStarted);
}

// Settings and platform come from one hub read; mu_ is held only to copy the finder, which then
// runs with no host lock held. The mock check clears the backend after the xbox choice, so a mock
// start never gets an xboxRoot.
engine::Options EngineHost::optionsFromSettings() {
  engine::Options o = base_;
  Settings st;
  std::string platform;
  hub_.read([&](const State& s) {
    st = s.settings;
    platform = s.platform;
  });
  o.resolution = st.resolution;
  o.fps = st.fps;
  o.latency = st.latency;
  o.frameGen = st.frameGen;
  o.frameGenX = st.frameGenX;
  o.bitrate = st.bitrate;
  o.color10 = st.color10;
  o.superBudget = st.superBudget;
  o.shadowLift = st.shadowLift;
  o.aa = st.aa;
  if (platform == "xbox") o.backend = "xbox";
  if (o.mock) o.backend.clear();
  std::function<std::string()> finder;
  {
    std::lock_guard lock(mu_);
    finder = xboxRootFinder_;
  }
  if (o.backend == "xbox" && finder) o.xboxRoot = finder();
  std::lock_guard lock(mu_);
  // The fallback mark overrides any fixed bit rate in the settings; the header describes it as the
  // automatic bit rate.
  if (brFallback_) o.bitrate = 0;
  return o;
}

// The error text stays in the hub's engine state until a later successful start resets it.
Status EngineHost::failWith(const Error& err) {
  logf("motor: falha ao iniciar: {}", err.text());
  hub_.update([&](State& s) {
    s.engine.running = false;
    s.engine.error = err.text();
  });
  return fail(errf(502, "ENGINE_UNAVAILABLE", err.text()));
}

// Double-checked start: a quick check without startMu_, then a second check under it, because
// another caller may have finished a start while this one waited.
Status EngineHost::ensureEngine() {
  {
    std::lock_guard lock(mu_);
    if (cli_) return {};
  }
  std::lock_guard start(startMu_);
  {
    std::lock_guard lock(mu_);
    if (cli_) return {};  // another caller started it meanwhile
  }
  // Checked under startMu_: shutdown sets the flag before taking startMu_, so it either waits for
  // a start in progress or no start begins after it.
  if (shutDown_) return fail(errf(502, "ENGINE_UNAVAILABLE", "O aplicativo está fechando."));

  auto started = this->start(optionsFromSettings());
  if (!started) return failWith(started.error());

  {
    std::lock_guard lock(mu_);
    proc_ = started->proc;
    cli_ = started->cli;
    features_ = started->features;
    xboxRoot_ = started->xboxRoot;
  }
  // The watcher ends the client when the process ends. A pipe that closed before the client was
  // stored had its exit handling ignored (it was not the current client yet): handle it now.
  std::weak_ptr<ipc::Client> weak = started->cli;
  // The watcher holds only a weak reference, so it does not keep a dropped client alive; shutting
  // the client down when the process exits closes the pipe and reaches onClosed.
  tasks_.run("vigia do motor", [proc = started->proc, weak] {
    proc->wait();
    if (auto c = weak.lock()) c->shutdown(nullptr);
  });
  if (started->cli->closed()) {
    handleExit(started->cli);
    return failWith(Error("o motor fechou o canal logo depois de iniciar" + started->proc->tail()));
  }

  hub_.update([&](State& s) {
    s.engine.running = true;
    s.engine.version = started->version;
    s.engine.error.reset();
  });
  // The hook runs while startMu_ is still held, so callers of ensureEngine that pass its quick
  // check wait until the hook returns.
  if (onStarted_) onStarted_(*started->cli, started->features);
  return {};
}

// Chooses the executable, then loops over launch and dial until one succeeds or no fallback is
// left, then sends hello and checks the backends.
Result<EngineHost::Started> EngineHost::start(engine::Options o) {
  // The executable: on this machine, downloaded, refreshed, or the enhanced build.
  {
    bool enhanced = false;
    FinishValues finish;
    hub_.read([&](const State& s) {
      enhanced = s.settings.enhancedEngine;
      finish = FinishValues{s.settings.sharpness, s.settings.shadowLift, s.settings.superBudget, s.settings.aa};
    });
    {
      std::lock_guard lock(mu_);
      // Once the enhanced build has failed, it is not tried again on any start until
      // clearEnhancedFailed runs.
      enhanced = enhanced && !enhancedFailed_;
    }
    if (auto st = source_.prepare(o, enhanced, finish); !st) return fail(st.error());
  }

  // Start, dial, and retry around busy hotkeys and the feedback log.
  std::shared_ptr<engine::Process> proc;
  std::shared_ptr<ipc::Client> cli;
  // Clearing enginePath makes the next attempt use the original executable and keeps both enhanced
  // checks below from firing again.
  auto dropEnhanced = [&] {
    std::lock_guard lock(mu_);
    enhancedFailed_ = true;
    o.enginePath.clear();
    o.finish = false;
  };
  // Each fallback removes its own cause, so the loop ends. attempt counts every pass, fallbacks
  // included: an enhanced failure on pass 1 followed by busy hotkeys on passes 2 and 3 fails after
  // only two hotkey tries.
  for (int attempt = 1;; ++attempt) {
    auto launched = engine::start(o);
    if (!launched) {
      if (!o.enginePath.empty()) {
        logf("motor Marvane: não iniciou ({}); voltando ao motor original", launched.error().text());
        dropEnhanced();
        continue;
      }
      return fail(launched.error());
    }
    proc = std::move(*launched);
    logf("motor: processo iniciado ({}), canal {}", proc->path, proc->endpoint);
    engine::Process* p = proc.get();
    // The predicate makes the dial give up as soon as the process has exited, without waiting out
    // the full 15 s.
    auto dialed = ipc::Client::dial(proc->endpoint, 15s, [p] { return p->exited(); });
    if (dialed) {
      cli = *dialed;
      break;
    }
    // The process is killed and reaped before anything is retried, so no two engines are left
    // running.
    proc->kill();
    proc->wait();
    if (auto key = proc->hotkeyBusy()) {
      if (attempt >= 3) return fail(hotkeyErr(*key));
      logf("motor: atalho {} ocupado, tentativa {}", *key, attempt);
      std::this_thread::sleep_for(hotkeyRetryWait_);
      continue;
    }
    if (!o.enginePath.empty()) {
      logf("motor Marvane: não iniciou ({}{}); voltando ao motor original", dialed.error().text(), proc->tail());
      dropEnhanced();
      continue;
    }
    if (!o.feedbackCsv.empty()) {
      logf("motor: não iniciou com a gravação de sinais ({}{}); tentando sem", dialed.error().text(), proc->tail());
      o.feedbackCsv.clear();
      o.inputCsv.clear();
      continue;
    }
    return fail(dialed.error().text() + proc->tail());
  }

  // Hello. The callbacks are fixed before the reader starts; the close callback acts only on the
  // client that is current when it runs, so a client dropped here never touches the state.
  logf("motor: canal aberto, enviando hello");
  // The callbacks hold only a weak reference, so the client does not own itself through its own
  // callbacks.
  std::weak_ptr<ipc::Client> weak = cli;
  cli->start([this](const ipc::Event& ev) { if (onEvent_) onEvent_(ev); },
             [this, weak](const Error* err) { onClosed(weak, err); });
  auto hello = cli->call("hello", json{{"token", proc->token}, {"client", "tovra"}, {"locale", "pt-BR"}}, 10s);
  if (!hello) {
    // discard is used rather than handleExit: this client was never stored in cli_, so handleExit
    // would ignore it.
    discard(cli, proc);
    if (auto key = proc->hotkeyBusy()) return fail(hotkeyErr(*key));
    return fail(Error::wrap("hello", Error(hello.error().text() + proc->tail())));
  }

  // What the engine offers.
  HelloReply reply = decodeHello(*hello);
  // An xbox start is rejected when the engine's hello does not list "xbox" among its backends.
  if (o.backend == "xbox" && std::ranges::find(reply.backends, "xbox") == reply.backends.end()) {
    discard(cli, proc);
    return fail(fmt::format("este motor não tem suporte ao Xbox (backends: {}). Use o motor 0.5.7 ou mais novo do Stravo",
                            listText(reply.backends)));
  }
  logf("motor iniciado: versão {}, console {} (backends {}), recursos {}", reply.engineVersion,
       o.backend == "xbox" ? "Xbox" : "PlayStation", listText(reply.backends), listText(reply.features));
  return Started{proc, cli, reply.engineVersion, std::set<std::string>(reply.features.begin(), reply.features.end()),
                 o.xboxRoot};
}

void EngineHost::onClosed(const std::weak_ptr<ipc::Client>& weak, const Error* err) {
  logf("motor: conexão encerrada ({})", err ? err->text() : "<nil>");
  // The close callback may run on the reader thread or inside a caller's shutdown: the exit is
  // handled on a task of its own, which takes the locks it needs.
  tasks_.run("fim do motor", [this, weak] { handleExit(weak.lock()); });
}

// The weak reference may already be empty. The comparison with cli_ makes a late close from an
// older client harmless. Join and kill run after mu_ is released, since the header forbids holding
// mu_ across waits.
void EngineHost::handleExit(const std::shared_ptr<ipc::Client>& ended) {
  if (!ended) return;
  std::shared_ptr<engine::Process> proc;
  {
    std::lock_guard lock(mu_);
    if (ended != cli_) return;  // an older engine's client, or one never taken into use
    proc = std::move(proc_);
    cli_.reset();
    features_.clear();
  }
  ended->join();
  if (proc) proc->kill();
  // Clears the session, search and pairing flags as well, so the state never shows work in
  // progress on an engine that has gone.
  hub_.update([](State& s) {
    s.engine.running = false;
    endSession(s);
    s.searching = false;
    s.pairing.active = false;
  });
}

// The client is read again after ensureEngine because the engine may exit in between; that case
// gets the 502 below.
Result<json> EngineHost::call(const std::string& method, const std::optional<json>& params,
                              std::chrono::milliseconds timeout) {
  if (auto st = ensureEngine(); !st) return fail(st.error());
  auto cli = client();
  if (!cli) return fail(errf(502, "ENGINE_UNAVAILABLE", "O motor parou. Tente de novo."));
  auto r = cli->call(method, params, timeout);
  if (!r) return fail(toApi(r.error(), xboxPlatform().load()));
  return r;
}

std::shared_ptr<ipc::Client> EngineHost::client() {
  std::lock_guard lock(mu_);
  return cli_;
}

bool EngineHost::hasFeature(const std::string& name) {
  std::lock_guard lock(mu_);
  return features_.count(name) > 0;
}

int EngineHost::enginePid() {
  std::lock_guard lock(mu_);
  return proc_ ? proc_->pid() : 0;
}

std::string EngineHost::enginePath() {
  std::lock_guard lock(mu_);
  return proc_ ? proc_->path : std::string();
}

void EngineHost::restartEngine() {
  stopEngine();
  if (auto st = ensureEngine(); !st) logf("reinício do motor: {}", st.error().text());
}

// The reply to "shutdown" is ignored. The loop polls every 100 ms, up to 30 times, for handleExit
// to clear cli_; the session becomes idle even if it never does.
void EngineHost::stopEngine() {
  if (auto cli = client()) {
    (void)cli->call("shutdown", std::nullopt, 3s);
    cli->shutdown(nullptr);
  }
  for (int i = 0; i < 30 && client(); ++i) std::this_thread::sleep_for(100ms);
  hub_.update([](State& s) {
    s.session.state = "idle";
    s.session.error.reset();
  });
}

void EngineHost::shutdown() {
  // exchange makes every call after the first return at once.
  if (shutDown_.exchange(true)) return;
  // A start in progress finishes first, so that its engine is ended too.
  std::lock_guard start(startMu_);
  auto [cli, proc] = current();
  if (cli) {
    logf("motor: encerrando");
    (void)cli->call("shutdown", std::nullopt, 3s);
    cli->shutdown(nullptr);
  }
  if (proc) {
    // A 200 ms grace lets the process end on its own before it is killed.
    std::this_thread::sleep_for(200ms);
    proc->kill();
  }
}

std::pair<std::shared_ptr<ipc::Client>, std::shared_ptr<engine::Process>> EngineHost::current() {
  std::lock_guard lock(mu_);
  return {cli_, proc_};
}

// Used by the destructor: no "shutdown" request is sent; the reader is joined and the process
// killed.
void EngineHost::endNow() {
  auto [cli, proc] = current();
  if (cli) {
    cli->shutdown(nullptr);
    cli->join();
  }
  if (proc) proc->kill();
}

void EngineHost::setXboxRootFinder(std::function<std::string()> fn) {
  std::lock_guard lock(mu_);
  xboxRootFinder_ = std::move(fn);
}

std::string EngineHost::xboxRoot() {
  std::lock_guard lock(mu_);
  return xboxRoot_;
}

void EngineHost::setBitrateFallback(bool on) {
  std::lock_guard lock(mu_);
  brFallback_ = on;
}

bool EngineHost::bitrateFallback() {
  std::lock_guard lock(mu_);
  return brFallback_;
}

void EngineHost::clearEnhancedFailed() {
  std::lock_guard lock(mu_);
  enhancedFailed_ = false;
}

bool EngineHost::enhancedFailed() {
  std::lock_guard lock(mu_);
  return enhancedFailed_;
}

}  // namespace marvane
