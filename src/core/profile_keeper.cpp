/*
 * Owns the profile store and the parsed record of the profile in use, and republishes after any
 * edit that touches the selected profile. Each editor operation first changes the store and then
 * calls profileChanged. profileChanged publishes only when the id is the selected one; it then
 * updates the record under mu_, saves the settings and calls the hook with the settings from
 * before the publish.
 */
#include "core/profile_keeper.h"

#include "core/profile_apply.h"

namespace marvane {

Result<ProfileInfo> ProfileKeeper::open(const std::string& folder, const std::vector<std::string>& documents) {
  // open replaces any earlier store, and it has to run before any member that dereferences store_.
  store_ = std::make_unique<ProfileStore>(folder, documents);
  auto parsed = parseProfile(store_->effective(store_->selected()));
  // On a parse failure the record in use is left as it was.
  if (!parsed) return fail(Error::wrap("perfil", parsed.error()));
  std::lock_guard lock(mu_);
  info_ = *parsed;
  return *parsed;
}

std::optional<ProfileInfo> ProfileKeeper::inUse() {
  std::lock_guard lock(mu_);
  return info_;
}

std::string ProfileKeeper::inUseId() {
  std::lock_guard lock(mu_);
  return info_ ? info_->id : std::string();
}

Status ProfileKeeper::profileChanged(const std::string& id) {
  // An edit to a profile other than the selected one changes only the store. After selectProfile
  // the id always matches, so a selection always publishes.
  if (id != store_->selected()) return {};
  Settings before;
  // The settings are copied before publishing, so the hook receives them as they were.
  hub_.read([&](const State& s) { before = s.settings; });
  auto info = publishProfile(hub_, *store_);
  // On failure nothing is saved and the hook is not called, but the store change remains.
  if (!info) return fail(info.error());
  {
    std::lock_guard lock(mu_);
    info_ = *info;
  }
  if (settingsSave_) settingsSave_();
  if (onPublished_) onPublished_(before);
  return {};
}

Result<ProfileView> ProfileKeeper::getProfile(const std::string& id) { return store_->view(id); }
ProfileList ProfileKeeper::listProfiles() { return store_->list(); }

Status ProfileKeeper::saveProfile(const std::string& id, const ProfileEdit& edit) {
  if (auto st = store_->save(id, edit); !st) return st;
  return profileChanged(id);
}

Status ProfileKeeper::resetProfile(const std::string& id) {
  if (auto st = store_->reset(id); !st) return st;
  return profileChanged(id);
}

Status ProfileKeeper::selectProfile(const std::string& id) {
  if (auto st = store_->select(id); !st) return st;
  return profileChanged(id);
}

}  // namespace marvane
