#include "core/real.h"

#include "base/log.h"
#include "core/profile_apply.h"
#include "core/settings_change.h"
#include "core/settings_codec.h"
#include "platform/files.h"
#include "platform/tail.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

Real::Real(Hub& hub, RealConfig cfg)
    : hub_(hub),
      cfg_(std::move(cfg)),
      status_(hub),
      profiles_(hub, [this] { saveSettings(); }),
      engine_(hub, cfg_.opts, cfg_.hotkeyRetryWait),
      // A simulated console is on no LAN: in mock mode only the engine searches.
      discovery_(hub, engine_, systemScanParts(), !cfg_.opts.mock),
      pairing_(hub, engine_),
      applier_(hub, [this](const std::string& m, const std::optional<json>& p,
                           std::chrono::milliseconds t) { return engine_.call(m, p, t); },
               profiles_, cfg_.opts.dataDir, cfg_.profileFallbacks),
      session_(hub, engine_, status_, applier_, profiles_,
               SessionHooks{cfg_.startNotice, [this] { onConnected(); }, [this] { return xbox_.xboxReady(); },
                            [this] { saveSettings(); },
                            [this](const RawFields& f) { return setSettings(f); }}),
      reactions_(hub, engine_, applier_, session_, cfg_.opts.dataDir),
      feedback_(clock_, FeedbackHooks{
                            // GTA VI on PlayStation, while the engine does not switch by itself.
                            [this] {
                              std::string id = profiles_.inUseId();
                              return (id.empty() || id == "tovra-gta-vi-ps5") && !applier_.engineWatch();
                            },
                            [this] { return status_.isLive(); },
                            [this](const std::string& ctx) {
                              tasks_.run("situação automática", [this, ctx] { watcher_.autoContext(ctx); });
                            },
                            [this] { tasks_.run("sinais: gatilhos", [this] { feedback_.recheckTrigger(); }); },
                            [] { return xboxPlatform().load(); }}),
      watcher_(hub, engine_, status_,
               WatcherHooks{[] { return cheats::cheatMenuOpen().load(); }, [this] { return session_.noticeOnScreen(); },
                            [this] { engine::muteBeep(cfg_.opts.dataDir); },
                            [this] { engine::restoreBeep(cfg_.opts.dataDir); }}),
      cheats_(hub, cfg_.opts.dataDir,
              CheatDeps{[this](const std::string& m, const std::optional<json>& p,
                               std::chrono::milliseconds t) { return engine_.call(m, p, t); },
                        [this] { return engine_.enginePid(); }, [this] { return engine_.client() != nullptr; },
                        [this] { return engine_.enginePath(); }, [this] { session_.refresh(); }, nullptr, nullptr}),
      xbox_(hub, engine_, cfg_.opts,
            XboxHooks{[this] { session_.refresh(); }, [this] { saveSettings(); }, [this] { applier_.clearFallback(); },
                      [this]() -> std::optional<ProfileInfo> {
                        ProfileStore& store = profiles_.store();
                        std::string effective = store.effective(store.selected());
                        auto parsed = parseProfile(effective);
                        if (!parsed) return std::nullopt;
                        return shownProfile(effective, *parsed);
                      }}),
      veyra_(hub, cfg_.veyra) {
  if (cfg_.packageService) {
    engine_.source().setService(*cfg_.packageService);
    xbox_.setService(*cfg_.packageService);
  }
  status_.onXbox([this](State& s, const EngineStatus& st) { return xbox_.applyXbox(s, st.xboxAuth, st.xboxTitle); });
  discovery_.setXbox([this] { return xbox_.xboxReady(); },
                     [this](Result<json> r, const std::function<Result<json>()>& again) {
                       return xbox_.discoverRetry(std::move(r), again);
                     });
  profiles_.onPublished([this](const Settings& before) { onProfilePublished(before); });
  status_.onFollow([this](const EngineStatus& st, const std::string& prev) {
    feedback_.followFeedback(st.feedbackRaw, st.session, st.hasProfile ? st.context : std::string(),
                             st.hasProfile ? prev : std::string(), st.hasProfile);
  });
  engine_.setHandlers([this](const ipc::Event& ev) { status_.onEvent(ev); },
                      [this](ipc::Client& cli, const std::set<std::string>& features) { onEngineStarted(cli, features); });
}

Real::~Real() { tasks_.stopAll(); }

Status Real::init() {
  engine::restoreBeep(cfg_.opts.dataDir);
  std::vector<std::string> docs{cfg_.profile};
  docs.insert(docs.end(), cfg_.gameProfiles.begin(), cfg_.gameProfiles.end());
  auto parsed = profiles_.open(platform::joinPath(cfg_.opts.dataDir, "perfis"), docs);
  if (!parsed) return fail(parsed.error());
  ProfileStore& store = profiles_.store();
  std::string effective = store.effective(store.selected());
  std::optional<std::string> saved;
  if (auto text = platform::readFile(platform::joinPath(cfg_.opts.dataDir, "settings.json"))) saved = *text;
  Settings sens;
  profileSensInto(store, sens);
  bool xbox = false;
  hub_.update([&](State& s) {
    s.keys = parsed->keys;
    s.gameSettings = parsed->gameSettings;
    s.profile.id = parsed->id;
    s.profile.name = parsed->name;
    if (parsed->dpi > 0) s.settings.dpi = parsed->dpi;
    if (saved) {
      Settings copy = s.settings;
      bool hud = true;
      if (decodeSavedSettings(*saved, copy, hud)) {
        applyDefaults(copy, hud);
        s.settings = copy;
        s.hud.on = hud;
      }
    }
    s.settings.sens = sens.sens;
    if (sens.sensSet) s.settings.sensSet = true;
    s.settings.aimSens = sens.aimSens;
    xbox = s.settings.platform == "xbox";
    s.settings.platform = xbox ? "xbox" : "ps";
    s.platform = s.settings.platform;
  });
  xboxPlatform().store(xbox);
  ProfileInfo shown = shownProfile(effective, *parsed);
  hub_.update([&](State& s) {
    s.keys = shown.keys;
    s.gameSettings = shown.gameSettings;
    s.profile.name = shown.name;
  });
  xbox_.startUp();
  veyra_.startUp();
  return {};
}

void Real::startEngineInBackground() {
  tasks_.run("início do motor", [this] {
    if (auto st = engine_.ensureEngine(); !st) logf("motor: {}", st.error().text());
  });
}

void Real::startFeedbackTail() {
  tasks_.run("sinais: arquivo", [this](std::stop_token st) {
    platform::followFile(cfg_.opts.feedbackCsv, [this](std::string_view line) {
      feedback_.line(line);
      if (cfg_.shipFeedback && !line.starts_with("t_ms,")) cfg_.shipFeedback(line);
    }, st);
  });
}

// A connection succeeded: the session watcher starts (one at a time).
void Real::onConnected() {
  tasks_.run("vigia da sessão", [this](std::stop_token st) { watcher_.watch(st); });
  if (cfg_.onConnected) cfg_.onConnected();
}

void Real::onEngineStarted(ipc::Client& cli, const std::set<std::string>& features) {
  bool hud = true;
  hub_.read([&](const State& s) { hud = s.hud.on; });
  (void)SessionControl::sendHud(cli, features.count("ui-prefs") > 0, hud);
  SessionControl::hideControlBox(cli, features.count("control-box") > 0);
  if (auto st = cli.call("get_status", std::nullopt, 5s)) status_.applyStatus(*st);
}

void Real::refresh() { session_.refresh(); }

// A new selection or edit of the selected profile: while a session runs it is sent at once, with
// capture released around it; while idle the next play sends it.
void Real::onProfilePublished(const Settings& before) {
  applier_.clearFallback();
  auto cli = engine_.client();
  bool active = false, controlOn = false;
  Settings after;
  hub_.read([&](const State& s) {
    active = s.session.state != "idle" && s.session.state != "error";
    controlOn = s.control.on;
    after = s.settings;
  });
  if (!cli || !active) return;
  tasks_.run("perfil ao vivo", [this, cli, controlOn, before, after] {
    // Engine errors here are left: the edit is stored and the next play sends it anyway.
    if (controlOn) (void)cli->call("release_capture", std::nullopt, 5s);
    if (engineDpi(after) != engineDpi(before)) (void)cli->call("select_devices", json{{"dpi", engineDpi(after)}}, 5s);
    if (auto st = applier_.apply(); !st) logf("perfil do usuário: {}", st.error().text());
    if (controlOn) (void)cli->call("arm_capture", json::object(), 10s);
    refresh();
  });
}

void Real::saveSettings() { marvane::saveSettings(hub_, cfg_.opts.dataDir); }

void Real::shutdown() {
  if (shutDown_.exchange(true)) return;
  engine_.shutdown();
  engine::restoreBeep(cfg_.opts.dataDir);
}

Status Real::discover(const std::string& manualIp) { return discovery_.discover(manualIp); }

Status Real::pair(const std::string& consoleId, const std::string& accountId, const std::string& pin) {
  return pairing_.pair(consoleId, accountId, pin);
}
Status Real::forget(const std::string& consoleId) { return pairing_.forget(consoleId); }

Status Real::quit() {
  tasks_.run("sair", [this] {
    shutdown();
    if (cfg_.onQuit) cfg_.onQuit();
  });
  return {};
}

// The change is decoded and checked over the document's current record inside one update, so that
// two changes at once never lose each other; then the running engine and session react to it.
Status Real::setSettings(const RawFields& fields) {
  std::optional<Result<SettingsChange>> change;
  Settings old;
  hub_.update([&](State& s) {
    old = s.settings;
    change = applySettingsChanges(s.settings, fields);
    if (*change) s.settings = (*change)->next;
  });
  if (!*change) return fail(change->error());
  if ((*change)->clearBitrateFallback) engine_.setBitrateFallback(false);
  if ((*change)->clearEnhancedFailed) engine_.clearEnhancedFailed();
  saveSettings();
  reactions_.react(old, (*change)->next);
  return {};
}

Status Real::play(const std::string& consoleId) { return session_.play(consoleId); }
Status Real::stop() { return session_.stop(); }
Status Real::control(bool on) { return session_.control(on); }
Status Real::context(const std::string& situation) { return session_.context(situation); }
Status Real::passcode(const std::string& code) { return session_.passcode(code); }
Status Real::hud(bool on) { return session_.hud(on); }

Status Real::downloadXbox() { return xbox_.downloadXbox(); }
Status Real::setPlatform(const std::string& platform) { return xbox_.setPlatform(platform); }
Status Real::veyraInstall() { return veyra_.install(); }
Status Real::veyraOpen() { return veyra_.open(); }
Status Real::xboxSignIn(bool cancel) { return xbox_.signIn(cancel); }
Status Real::xboxSignOut() { return xbox_.signOut(); }

}  // namespace marvane
