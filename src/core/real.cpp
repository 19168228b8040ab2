#include "core/real.h"

#include "base/log.h"
#include "core/profile_apply.h"
#include "core/settings_change.h"
#include "core/settings_codec.h"
#include "platform/files.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The overlay preferences of the engine's own chip and tips.
void sendHud(ipc::Client& cli, const std::set<std::string>& features, bool on) {
  if (!features.count("ui-prefs")) return;
  json p = {{"chip", {{"mode", on ? "always" : "off"}, {"anchor", "top_left"}, {"scale", 100}}},
            {"tips", {{"level", on ? "normal" : "off"}}},
            {"locale", "pt-BR"}};
  (void)cli.call("set_ui_prefs", p, 5s);
}

// The engine's own control box is always hidden: the application draws its own overlay.
void hideControlBox(ipc::Client& cli, const std::set<std::string>& features) {
  if (!features.count("control-box")) return;
  if (auto r = cli.call("set_ui_prefs", json{{"control_box", "hidden"}}, 5s); !r)
    logf("set_ui_prefs control_box: {}", r.error().text());
}

}  // namespace

Real::Real(Hub& hub, RealConfig cfg)
    : hub_(hub),
      cfg_(std::move(cfg)),
      status_(hub),
      profiles_(hub, [this] { saveSettings(); }),
      engine_(hub, cfg_.opts, cfg_.hotkeyRetryWait),
      // A simulated console is on no LAN: in mock mode only the engine searches.
      discovery_(hub, engine_, systemScanParts(), !cfg_.opts.mock),
      pairing_(hub, engine_) {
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
  return {};
}

void Real::startEngineInBackground() {
  tasks_.run("início do motor", [this] {
    if (auto st = engine_.ensureEngine(); !st) logf("motor: {}", st.error().text());
  });
}

void Real::onEngineStarted(ipc::Client& cli, const std::set<std::string>& features) {
  bool hud = true;
  hub_.read([&](const State& s) { hud = s.hud.on; });
  sendHud(cli, features, hud);
  hideControlBox(cli, features);
  if (auto st = cli.call("get_status", std::nullopt, 5s)) status_.applyStatus(*st);
}

void Real::refresh() {
  auto cli = engine_.client();
  if (!cli) return;
  if (auto r = cli->call("get_status", std::nullopt, 5s)) status_.applyStatus(*r);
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
// two changes at once never lose each other. The engine reacts to the new record at its next start.
Status Real::setSettings(const RawFields& fields) {
  std::optional<Result<SettingsChange>> change;
  hub_.update([&](State& s) {
    change = applySettingsChanges(s.settings, fields);
    if (*change) s.settings = (*change)->next;
  });
  if (!*change) return fail(change->error());
  if ((*change)->clearBitrateFallback) engine_.setBitrateFallback(false);
  if ((*change)->clearEnhancedFailed) engine_.clearEnhancedFailed();
  saveSettings();
  return {};
}

namespace {
Status notYet() {
  return fail(errf(501, "NOT_SUPPORTED", "Esta ação ainda não está disponível nesta versão."));
}
}  // namespace

Status Real::context(const std::string&) { return notYet(); }
Status Real::control(bool) { return notYet(); }
Status Real::downloadXbox() { return notYet(); }
Status Real::hud(bool) { return notYet(); }
Status Real::passcode(const std::string&) { return notYet(); }
Status Real::play(const std::string&) { return notYet(); }
Status Real::setPlatform(const std::string&) { return notYet(); }
Status Real::stop() { return notYet(); }
Status Real::veyraInstall() { return notYet(); }
Status Real::veyraOpen() { return notYet(); }
Status Real::xboxSignIn(bool) { return notYet(); }
Status Real::xboxSignOut() { return notYet(); }

}  // namespace marvane
