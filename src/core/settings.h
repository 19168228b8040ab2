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
  bool sens_set = false;
  bool auto_update = true;
  std::string latency = "lowest";
  bool latency_set = false;
  bool frame_gen = false;
  bool frame_gen_set = false;
  int frame_gen_x = 0;
  int aim_sens = kDefaultAimSens;
  int bitrate = 100000;
  bool bitrate_set = false;
  bool color10 = false;
  bool color10_set = false;
  bool enhanced_engine = false;
  int super_budget = 0;
  int shadow_lift = 25;
  std::string aa = "low";
  bool shadow_lift_set = false;
  bool tv_play = false;
  int sharpness = 0;
  std::string monitor;
  bool pad_hidden = false;
  int defaults_ver = 2;
  std::string platform;

  bool operator==(const Settings&) const = default;
};

// Writes the record's keys, in order, into an open object (the list is in settings_fields.h).
void writeSettingsFields(JsonWriter& w, const Settings& s);

}  // namespace marvane
