/*
 * Keeps one table that pairs each settings key with a pointer to the Settings member it names, and
 * routes lookup, decoding and writing through it. decodeSettingsValue and writeSettingsFields
 * visit the member variant, so each int, bool or string member is read or written as the matching
 * JSON type. A row's position fixes where its key appears in the output.
 */
#include "core/settings_fields.h"

#include <limits>

#include "base/jsonw.h"

namespace marvane {

using nlohmann::json;

std::span<const SettingsField> settingsFields() {
  // Function-local static, so it is built once on first call and the returned span stays valid for
  // the whole program.
  static const SettingsField table[] = {
      {"resolution", &Settings::resolution},
      {"fps", &Settings::fps},
      {"fullscreen", &Settings::fullscreen},
      {"dpi", &Settings::dpi},
      {"sens", &Settings::sens},
      {"sens_set", &Settings::sensSet},
      {"auto_update", &Settings::autoUpdate},
      {"latency", &Settings::latency},
      {"latency_set", &Settings::latencySet},
      {"frame_gen", &Settings::frameGen},
      {"frame_gen_set", &Settings::frameGenSet},
      {"frame_gen_x", &Settings::frameGenX},
      {"aim_sens", &Settings::aimSens},
      {"bitrate", &Settings::bitrate},
      {"bitrate_set", &Settings::bitrateSet},
      {"color10", &Settings::color10},
      {"color10_set", &Settings::color10Set},
      {"enhanced_engine", &Settings::enhancedEngine},
      {"super_budget", &Settings::superBudget},
      {"shadow_lift", &Settings::shadowLift},
      {"aa", &Settings::aa},
      {"shadow_lift_set", &Settings::shadowLiftSet},
      {"tv_play", &Settings::tvPlay},
      {"sharpness", &Settings::sharpness},
      {"monitor", &Settings::monitor},
      {"pad_hidden", &Settings::padHidden},
      {"defaults_ver", &Settings::defaultsVer},
      {"platform", &Settings::platform},
  };
  return table;
}

const SettingsField* findSettingsField(std::string_view name) {
  // The first matching row is returned, so a repeated name would only ever resolve to that row.
  for (const SettingsField& f : settingsFields())
    if (f.name == name) return &f;
  return nullptr;
}

bool decodeJsonInt(const json& v, int& out) {
  constexpr int64_t kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  // The parser keeps non-negative integers as unsigned, so they get their own branch: 3000000000
  // is above 2147483647 and is refused before the narrowing cast.
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(kMax)) return false;
    out = static_cast<int>(n);
    return true;
  }
  // Floats fail this test, so 1.5 and also 2.0 are refused rather than truncated.
  if (!v.is_number_integer()) return false;
  auto n = v.get<int64_t>();
  if (n < kMin || n > kMax) return false;
  out = static_cast<int>(n);
  return true;
}

bool decodeSettingsValue(Settings& s, const SettingsField& field, const json& v) {
  // Accepting null without a change lets a record with null values keep the current ones.
  if (v.is_null()) return true;
  struct Decode {
    Settings& s;
    const json& v;
    bool operator()(int Settings::*m) const { return decodeJsonInt(v, s.*m); }
    bool operator()(bool Settings::*m) const {
      if (!v.is_boolean()) return false;
      s.*m = v.get<bool>();
      return true;
    }
    bool operator()(std::string Settings::*m) const {
      if (!v.is_string()) return false;
      s.*m = v.get<std::string>();
      return true;
    }
  };
  // The overload is chosen by the member-pointer type the field holds; on a JSON type mismatch the
  // member is left untouched.
  return std::visit(Decode{s, v}, field.member);
}

void writeSettingsFields(JsonWriter& w, const Settings& s) {
  struct Write {
    JsonWriter& w;
    const Settings& s;
    void operator()(int Settings::*m) const { w.integer(s.*m); }
    void operator()(bool Settings::*m) const { w.boolean(s.*m); }
    void operator()(std::string Settings::*m) const { w.string(s.*m); }
  };
  // Only key and value pairs are written; the caller opens and closes the enclosing object, as
  // encodeState does.
  for (const SettingsField& f : settingsFields()) {
    w.key(f.name);
    std::visit(Write{w, s}, f.member);
  }
}

}  // namespace marvane
