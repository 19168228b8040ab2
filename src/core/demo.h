// The demonstration backend: the whole interface works against fake consoles and state, with no
// engine, console or network. Settings and profile edits are checked and shown, never written.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/backend.h"
#include "core/hub.h"
#include "core/profile_store.h"

namespace marvane {

class Demo : public Backend, public ProfileEditor {
 public:
  Demo(Hub& hub, std::string profile, std::function<void()> onQuit, std::string dataDir = "");

  Status init();

  Status context(const std::string& situation) override;
  Status control(bool on) override;
  Status discover(const std::string& manualIp) override;
  Status downloadXbox() override { return {}; }
  Status forget(const std::string& consoleId) override;
  Status hud(bool on) override;
  Status pair(const std::string& consoleId, const std::string& accountId, const std::string& pin) override;
  Status passcode(const std::string& code) override;
  Status play(const std::string& consoleId) override;
  Status quit() override;
  Status setPlatform(const std::string& platform) override;
  Status setSettings(const RawFields& fields) override;
  Status stop() override;
  Status veyraInstall() override { return {}; }
  Status veyraOpen() override { return {}; }
  Status xboxSignIn(bool cancel) override;
  Status xboxSignOut() override;

  Result<ProfileView> getProfile(const std::string& id) override;
  ProfileList listProfiles() override;
  Status resetProfile(const std::string& id) override;
  Status saveProfile(const std::string& id, const ProfileEdit& edit) override;
  Status selectProfile(const std::string& id) override;

  // The placeholder sign-in code and address shown while signing in.
  static constexpr const char* kSignInCode = "DEMO2468";
  static constexpr const char* kSignInUri = "https://www.microsoft.com/link";

 private:
  ProfileStore& store();
  Status publish();
  bool connected();
  bool found(const std::string& id);

  Hub& hub_;
  std::string profile_;
  std::function<void()> onQuit_;
  std::string dataDir_;
  std::mutex storeMu_;
  std::unique_ptr<ProfileStore> store_;
};

}  // namespace marvane
