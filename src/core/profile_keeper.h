// The session controller's profile part: the profile store, the record of the profile in use, and
// the editor operations that publish a changed selection into the state document.
//
// Called from API request tasks. Locks: the store has its own; mu_ (the record in use) is a leaf.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/hub.h"
#include "core/profile_info.h"
#include "core/profile_store.h"

namespace marvane {

class ProfileKeeper : public ProfileEditor {
 public:
  // settingsSave writes the settings file after a publish (profiles carry the sensitivities).
  ProfileKeeper(Hub& hub, std::function<void()> settingsSave) : hub_(hub), settingsSave_(std::move(settingsSave)) {}

  // Opens the store in folder over the factory documents (default first) and parses the selected
  // profile's effective document.
  Result<ProfileInfo> open(const std::string& folder, const std::vector<std::string>& documents);

  ProfileStore& store() { return *store_; }
  // Called after the selected profile was published and the settings saved, with the settings as
  // they were before: the session controller sends it to a running engine. Set before use.
  void onPublished(std::function<void(const Settings& before)> hook) { onPublished_ = std::move(hook); }
  std::optional<ProfileInfo> inUse();
  // The id of the profile in use, empty before the first; cheap enough to ask per feedback line.
  std::string inUseId();

  Result<ProfileView> getProfile(const std::string& id) override;
  ProfileList listProfiles() override;
  Status resetProfile(const std::string& id) override;
  Status saveProfile(const std::string& id, const ProfileEdit& edit) override;
  Status selectProfile(const std::string& id) override;

 private:
  Status profileChanged(const std::string& id);

  Hub& hub_;
  std::function<void()> settingsSave_;
  std::function<void(const Settings&)> onPublished_;
  std::unique_ptr<ProfileStore> store_;
  std::mutex mu_;  // guards info_
  std::optional<ProfileInfo> info_;
};

}  // namespace marvane
