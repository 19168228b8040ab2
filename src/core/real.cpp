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
void sendHUD(ipc::Client& cli, const std::set<std::string>& features, bool on) {
  if (!features.count("ui-prefs")) return;
  json p = {{"chip", {{"mode", on ? "always" : "off"}, {"anchor", "top_left"}, {"scale", 100}}},
            {"tips", {{"level", on ? "normal" : "off"}}},
            {"locale", "pt-BR"}};
  (void)cli.Call("set_ui_prefs", p, 5s);
}

// The engine's own control box is always hidden: the application draws its own overlay.
void hideControlBox(ipc::Client& cli, const std::set<std::string>& features) {
  if (!features.count("control-box")) return;
  if (auto r = cli.Call("set_ui_prefs", json{{"control_box", "hidden"}}, 5s); !r)
    logf("set_ui_prefs control_box: {}", r.error().text());
}

}  // namespace

Real::Real(Hub& hub, RealConfig cfg)
    : hub_(hub),
      cfg_(std::move(cfg)),
      status_(hub),
      profiles_(hub, [this] { saveSettings(); }),
      engine_(hub, cfg_.Opts, cfg_.HotkeyRetryWait),
      // A simulated console is on no LAN: in mock mode only the engine searches.
      discovery_(hub, engine_, systemScanParts(), !cfg_.Opts.Mock),
      pairing_(hub, engine_) {
  engine_.setHandlers([this](const ipc::Event& ev) { status_.onEvent(ev); },
                      [this](ipc::Client& cli, const std::set<std::string>& features) { onEngineStarted(cli, features); });
}

Real::~Real() { tasks_.stopAll(); }

Status Real::Init() {
  engine::RestoreBeep(cfg_.Opts.DataDir);
  std::vector<std::string> docs{cfg_.Profile};
  docs.insert(docs.end(), cfg_.GameProfiles.begin(), cfg_.GameProfiles.end());
  auto parsed = profiles_.open(platform::joinPath(cfg_.Opts.DataDir, "perfis"), docs);
  if (!parsed) return fail(parsed.error());
  ProfileStore& store = profiles_.store();
  std::string effective = store.Effective(store.Selected());
  std::optional<std::string> saved;
  if (auto text = platform::readFile(platform::joinPath(cfg_.Opts.DataDir, "settings.json"))) saved = *text;
  Settings sens;
  profileSensInto(store, sens);
  bool xbox = false;
  hub_.Update([&](State& s) {
    s.keys = parsed->keys;
    s.game_settings = parsed->gameSettings;
    s.profile.id = parsed->id;
    s.profile.name = parsed->name;
    if (parsed->dpi > 0) s.settings.dpi = parsed->dpi;
    if (saved) {
      Settings copy = s.settings;
      bool hud = true;
      if (decodeSavedSettings(*saved, copy, hud)) {
        ApplyDefaults(copy, hud);
        s.settings = copy;
        s.hud.on = hud;
      }
    }
    s.settings.sens = sens.sens;
    if (sens.sens_set) s.settings.sens_set = true;
    s.settings.aim_sens = sens.aim_sens;
    xbox = s.settings.platform == "xbox";
    s.settings.platform = xbox ? "xbox" : "ps";
    s.platform = s.settings.platform;
  });
  xboxPlatform().store(xbox);
  ProfileInfo shown = shownProfile(effective, *parsed);
  hub_.Update([&](State& s) {
    s.keys = shown.keys;
    s.game_settings = shown.gameSettings;
    s.profile.name = shown.name;
  });
  return {};
}

void Real::startEngineInBackground() {
  tasks_.run("início do motor", [this] {
    if (auto st = engine_.EnsureEngine(); !st) logf("motor: {}", st.error().text());
  });
}

void Real::onEngineStarted(ipc::Client& cli, const std::set<std::string>& features) {
  bool hud = true;
  hub_.Read([&](const State& s) { hud = s.hud.on; });
  sendHUD(cli, features, hud);
  hideControlBox(cli, features);
  if (auto st = cli.Call("get_status", std::nullopt, 5s)) status_.applyStatus(*st);
}

void Real::refresh() {
  auto cli = engine_.client();
  if (!cli) return;
  if (auto r = cli->Call("get_status", std::nullopt, 5s)) status_.applyStatus(*r);
}

void Real::saveSettings() { marvane::saveSettings(hub_, cfg_.Opts.DataDir); }

void Real::Shutdown() {
  if (shutDown_.exchange(true)) return;
  engine_.Shutdown();
  engine::RestoreBeep(cfg_.Opts.DataDir);
}

Status Real::Discover(const std::string& manualIP) { return discovery_.Discover(manualIP); }

Status Real::Pair(const std::string& consoleID, const std::string& accountID, const std::string& pin) {
  return pairing_.Pair(consoleID, accountID, pin);
}
Status Real::Forget(const std::string& consoleID) { return pairing_.Forget(consoleID); }

Status Real::Quit() {
  tasks_.run("sair", [this] {
    Shutdown();
    if (cfg_.OnQuit) cfg_.OnQuit();
  });
  return {};
}

// The change is decoded and checked over the document's current record inside one update, so that
// two changes at once never lose each other. The engine reacts to the new record at its next start.
Status Real::SetSettings(const RawFields& fields) {
  std::optional<Result<SettingsChange>> change;
  hub_.Update([&](State& s) {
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
  return fail(Errf(501, "NOT_SUPPORTED", "Esta ação ainda não está disponível nesta versão."));
}
}  // namespace

Status Real::Context(const std::string&) { return notYet(); }
Status Real::Control(bool) { return notYet(); }
Status Real::DownloadXbox() { return notYet(); }
Status Real::HUD(bool) { return notYet(); }
Status Real::Passcode(const std::string&) { return notYet(); }
Status Real::Play(const std::string&) { return notYet(); }
Status Real::SetPlatform(const std::string&) { return notYet(); }
Status Real::Stop() { return notYet(); }
Status Real::VeyraInstall() { return notYet(); }
Status Real::VeyraOpen() { return notYet(); }
Status Real::XboxSignIn(bool) { return notYet(); }
Status Real::XboxSignOut() { return notYet(); }

}  // namespace marvane
