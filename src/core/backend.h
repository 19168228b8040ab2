// The operations the local API drives, implemented by the real and the demonstration backends.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "base/error.h"
#include "core/profile_types.h"

namespace marvane {

// settings key → raw JSON value as sent by the interface
using RawFields = std::map<std::string, nlohmann::json>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status context(const std::string& situation) = 0;
  virtual Status control(bool on) = 0;
  virtual Status discover(const std::string& manualIp) = 0;
  virtual Status downloadXbox() = 0;
  virtual Status forget(const std::string& consoleId) = 0;
  virtual Status hud(bool on) = 0;
  virtual Status pair(const std::string& consoleId, const std::string& accountId, const std::string& pin) = 0;
  virtual Status passcode(const std::string& code) = 0;
  virtual Status play(const std::string& consoleId) = 0;
  virtual Status quit() = 0;
  virtual Status setPlatform(const std::string& platform) = 0;
  virtual Status setSettings(const RawFields& fields) = 0;
  virtual Status stop() = 0;
  virtual Status veyraInstall() = 0;
  virtual Status veyraOpen() = 0;
  virtual Status xboxSignIn(bool cancel) = 0;
  virtual Status xboxSignOut() = 0;
};

class ProfileEditor {
 public:
  virtual ~ProfileEditor() = default;
  virtual Result<ProfileView> getProfile(const std::string& id) = 0;
  virtual ProfileList listProfiles() = 0;
  virtual Status resetProfile(const std::string& id) = 0;
  virtual Status saveProfile(const std::string& id, const ProfileEdit& edit) = 0;
  virtual Status selectProfile(const std::string& id) = 0;
};

// Until a backend is wired in: every operation answers 501 "NOT_SUPPORTED".
class NoBackend : public Backend {
 public:
  Status context(const std::string&) override { return no(); }
  Status control(bool) override { return no(); }
  Status discover(const std::string&) override { return no(); }
  Status downloadXbox() override { return no(); }
  Status forget(const std::string&) override { return no(); }
  Status hud(bool) override { return no(); }
  Status pair(const std::string&, const std::string&, const std::string&) override { return no(); }
  Status passcode(const std::string&) override { return no(); }
  Status play(const std::string&) override { return no(); }
  Status quit() override { return no(); }
  Status setPlatform(const std::string&) override { return no(); }
  Status setSettings(const RawFields&) override { return no(); }
  Status stop() override { return no(); }
  Status veyraInstall() override { return no(); }
  Status veyraOpen() override { return no(); }
  Status xboxSignIn(bool) override { return no(); }
  Status xboxSignOut() override { return no(); }

 private:
  static Status no() { return fail(errf(501, "NOT_SUPPORTED", "Esta ação ainda não está disponível nesta versão.")); }
};

}  // namespace marvane
