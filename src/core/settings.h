// The user settings record, held in the state document and stored in "settings.json".
#pragma once

#include <string>

namespace marvane {

class JsonWriter;

// Mouse and aiming sensitivity, in percent, when neither the user nor the profile chose one (7× and 4×).
inline constexpr int kDefaultSens = 700;
inline constexpr int kDefaultAimSens = 400;

struct Settings {
  int resolution = 1080;
  int fps = 60;
  bool fullscreen = true;
  int dpi = 1600;
  int sens = kDefaultSens;
  bool sensSet = false;
  bool autoUpdate = true;
  std::string latency = "lowest";
  bool latencySet = false;
  bool frameGen = false;
  bool frameGenSet = false;
  int frameGenX = 0;
  int aimSens = kDefaultAimSens;
  int bitrate = 100000;
  bool bitrateSet = false;
  bool color10 = false;
  bool color10Set = false;
  bool enhancedEngine = false;
  int superBudget = 0;
  int shadowLift = 25;
  std::string aa = "low";
  bool shadowLiftSet = false;
  bool tvPlay = false;
  int sharpness = 0;
  std::string monitor;
  bool padHidden = false;
  int defaultsVer = 2;
  std::string platform;

  bool operator==(const Settings&) const = default;
};

// Writes the record's keys, in order, into an open object (the list is in settings_fields.h).
void writeSettingsFields(JsonWriter& w, const Settings& s);

}  // namespace marvane
