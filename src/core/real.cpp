// Start-up of the session controller, the profile editor, and the actions still to come.
#include "base/log.h"
#include "core/profile_apply.h"
#include "core/real.h"
#include "core/settings_codec.h"
#include "platform/files.h"

namespace marvane {

Real::Real(Hub& hub, RealConfig cfg) : hub_(hub), cfg_(std::move(cfg)) { guard_->self = this; }

Real::~Real() {
  {
    std::lock_guard g(guard_->mu);
    guard_->self = nullptr;
  }
  std::shared_ptr<ipc::Client> cli;
  std::shared_ptr<engine::Process> proc;
  {
    std::lock_guard lock(mu_);
    cli = cli_;
    proc = proc_;
  }
  if (cli) cli->shutdown(nullptr);
  if (proc) proc->Kill();
}

Status Real::Init() {
  engine::RestoreBeep(cfg_.Opts.DataDir);
  std::vector<std::string> docs{cfg_.Profile};
  docs.insert(docs.end(), cfg_.GameProfiles.begin(), cfg_.GameProfiles.end());
  store_ = std::make_unique<ProfileStore>(platform::joinPath(cfg_.Opts.DataDir, "perfis"), docs);
  std::string effective = store_->Effective(store_->Selected());
  auto parsed = ParseProfile(effective);
  if (!parsed) return fail(Error::wrap("perfil", parsed.error()));
  {
    std::lock_guard lock(mu_);
    info_ = *parsed;
  }
  std::optional<std::string> saved;
  if (auto text = platform::readFile(platform::joinPath(cfg_.Opts.DataDir, "settings.json"))) saved = *text;
  Settings sens;
  profileSensInto(*store_, sens);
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

void Real::saveSettings() { marvane::saveSettings(hub_, cfg_.Opts.DataDir); }

Status Real::profileChanged(const std::string& id) {
  if (id != store_->Selected()) return {};
  auto info = publishProfile(hub_, *store_);
  if (!info) return fail(info.error());
  {
    std::lock_guard lock(mu_);
    info_ = *info;
  }
  saveSettings();
  return {};
}

Result<ProfileView> Real::GetProfile(const std::string& id) { return store_->View(id); }
ProfileList Real::ListProfiles() { return store_->List(); }

Status Real::SaveProfile(const std::string& id, const ProfileEdit& edit) {
  if (auto st = store_->Save(id, edit); !st) return st;
  return profileChanged(id);
}

Status Real::ResetProfile(const std::string& id) {
  if (auto st = store_->Reset(id); !st) return st;
  return profileChanged(id);
}

Status Real::SelectProfile(const std::string& id) {
  if (auto st = store_->Select(id); !st) return st;
  return profileChanged(id);
}

namespace {
Status notYet() {
  return fail(Errf(501, "NOT_SUPPORTED", "Esta ação ainda não está disponível nesta versão."));
}
}  // namespace

Status Real::Context(const std::string&) { return notYet(); }
Status Real::Control(bool) { return notYet(); }
Status Real::Discover(const std::string&) { return notYet(); }
Status Real::DownloadXbox() { return notYet(); }
Status Real::Forget(const std::string&) { return notYet(); }
Status Real::HUD(bool) { return notYet(); }
Status Real::Pair(const std::string&, const std::string&, const std::string&) { return notYet(); }
Status Real::Passcode(const std::string&) { return notYet(); }
Status Real::Play(const std::string&) { return notYet(); }
Status Real::SetPlatform(const std::string&) { return notYet(); }
Status Real::SetSettings(const RawFields&) { return notYet(); }
Status Real::Stop() { return notYet(); }
Status Real::VeyraInstall() { return notYet(); }
Status Real::VeyraOpen() { return notYet(); }
Status Real::XboxSignIn(bool) { return notYet(); }
Status Real::XboxSignOut() { return notYet(); }

}  // namespace marvane
