// The profile store: factory documents built into the program, the user's overrides of each (one small
// JSON file per profile), and the selected profile.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/profile_types.h"

namespace marvane {

// A user's override of one profile, as stored in "<id>.json".
struct UserFile {
  std::string profileId;
  std::optional<Binds> binds;  // complete replacement layers; absent when none
  int sens = 0;
  int aimSens = 0;
  bool invertY = false;
  std::string updatedAt;
};

// The binding-key grammar of profile documents.
bool validBindingKey(const std::string& key);
// The local time with offset in RFC 3339 form, e.g. 2026-12-14T07:40:00-03:00.
std::string rfc3339Now();

class ProfileStore {
 public:
  // dir empty: the store keeps everything in memory and reads or writes no file.
  ProfileStore(std::string dir, const std::vector<std::string>& documents);

  std::string selected();
  Status select(const std::string& id);
  ProfileList list();
  Result<ProfileView> view(const std::string& id);
  Status save(const std::string& id, const ProfileEdit& edit);
  Status reset(const std::string& id);
  std::optional<std::string> factory(const std::string& id);
  std::string effective(const std::string& id);
  std::pair<int, int> userSens(const std::string& id);

  const std::string& dir() const { return dir_; }

 private:
  Status checkId(const std::string& id) const;
  const std::optional<UserFile>& load(const std::string& id);
  std::string userPath(const std::string& id) const;
  std::string buildEffective(const std::string& id);

  std::string dir_;
  std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, std::string> factory_;
  std::map<std::string, std::optional<UserFile>> mem_;
  // Effective documents already built; an entry is dropped when its user file changes (Save, Reset).
  std::map<std::string, std::string> effective_;
  std::string sel_;
};

}  // namespace marvane
