// Records of the profile editor, shared by the local API and both backends.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace marvane {

// layer name → (binding key → action); "base" is the document's base layer.
using Binds = std::map<std::string, std::map<std::string, std::string>>;

struct ProfileEdit {
  Binds binds;
  int sens = 0;
  int aimSens = 0;
  bool invertY = false;
  bool operator==(const ProfileEdit&) const = default;
};

struct ProfileItem {
  std::string id, name, game, platform;
  bool modified = false;
};

struct ProfileList {
  std::string selected;
  std::vector<ProfileItem> profiles;
};

struct OutputInfo {
  std::string label;
  std::string button;
  std::string stick;
  std::vector<double> dir;
  std::string special;
};

struct ProfileView {
  std::string id;
  std::string name;
  std::vector<std::string> layers;
  std::map<std::string, std::vector<std::string>> order;
  ProfileEdit factory;
  ProfileEdit user;
  bool modified = false;
  std::map<std::string, OutputInfo> outputs;
  std::map<std::string, std::string> hotkeys;
};

nlohmann::json toJson(const ProfileEdit& e);
nlohmann::json toJson(const ProfileList& l);
nlohmann::json toJson(const ProfileView& v);

// Decodes a binds object into out: a null layer is an empty layer, a null action is skipped, anything
// else that is not an object of texts is refused.
bool decodeBinds(const nlohmann::json& value, Binds& out);

// Decodes a save request {"id", "binds", "sens", "aim_sens", "invert_y"}: unknown keys are ignored,
// null leaves a field unset, a value of the wrong type is an error.
Status decodeProfileSave(const nlohmann::json& body, std::string& id, ProfileEdit& edit);

}  // namespace marvane
