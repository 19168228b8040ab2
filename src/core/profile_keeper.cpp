#include "core/profile_keeper.h"

#include "core/profile_apply.h"

namespace marvane {

Result<ProfileInfo> ProfileKeeper::open(const std::string& folder, const std::vector<std::string>& documents) {
  store_ = std::make_unique<ProfileStore>(folder, documents);
  auto parsed = ParseProfile(store_->Effective(store_->Selected()));
  if (!parsed) return fail(Error::wrap("perfil", parsed.error()));
  std::lock_guard lock(mu_);
  info_ = *parsed;
  return *parsed;
}

std::optional<ProfileInfo> ProfileKeeper::inUse() {
  std::lock_guard lock(mu_);
  return info_;
}

Status ProfileKeeper::profileChanged(const std::string& id) {
  if (id != store_->Selected()) return {};
  auto info = publishProfile(hub_, *store_);
  if (!info) return fail(info.error());
  {
    std::lock_guard lock(mu_);
    info_ = *info;
  }
  if (settingsSave_) settingsSave_();
  return {};
}

Result<ProfileView> ProfileKeeper::GetProfile(const std::string& id) { return store_->View(id); }
ProfileList ProfileKeeper::ListProfiles() { return store_->List(); }

Status ProfileKeeper::SaveProfile(const std::string& id, const ProfileEdit& edit) {
  if (auto st = store_->Save(id, edit); !st) return st;
  return profileChanged(id);
}

Status ProfileKeeper::ResetProfile(const std::string& id) {
  if (auto st = store_->Reset(id); !st) return st;
  return profileChanged(id);
}

Status ProfileKeeper::SelectProfile(const std::string& id) {
  if (auto st = store_->Select(id); !st) return st;
  return profileChanged(id);
}

}  // namespace marvane
