/*
 * Validates the settings record, fills in its defaults and reads and writes it as settings.json.
 * Decoding fills a copy and commits only when every known field decodes; applyDefaults then resets
 * values the user never set; saving takes a snapshot of the hub's settings and hud flag and writes
 * them atomically.
 */
#include "core/settings_codec.h"

#include "base/jsonw.h"
#include "core/settings_fields.h"
#include "platform/files.h"

namespace marvane {

using nlohmann::json;

namespace {

Status bad(const char* message) { return fail(errf(400, "BAD_REQUEST", message)); }

}  // namespace

Status validateSettings(const Settings& s) {
  // Returns the first failing check; a value of 0 for aimSens, bitrate or sens, and an empty
  // latency, pass their checks.
  if (s.resolution != 360 && s.resolution != 540 && s.resolution != 720 && s.resolution != 1080)
    return bad("Resolução deve ser 360, 540, 720 ou 1080.");
  if (s.fps != 30 && s.fps != 60) return bad("FPS deve ser 30 ou 60.");
  if (s.dpi < 100 || s.dpi > 32000) return bad("DPI deve ficar entre 100 e 32000.");
  if (s.aimSens != 0 && (s.aimSens < 100 || s.aimSens > 500))
    return bad("Sensibilidade ao mirar deve ficar entre 1x e 5x.");
  if (s.bitrate != 0 && (s.bitrate < 20000 || s.bitrate > 100000)) return bad("Taxa de bits inválida.");
  if (!s.latency.empty() && s.latency != "lowest" && s.latency != "smooth" && s.latency != "balanced")
    return bad("Ritmo da imagem inválido.");
  if (s.sens != 0 && (s.sens < 25 || s.sens > 50000)) return bad("Sensibilidade deve ficar entre 0,25x e 500x.");
  return {};
}

void applyDefaults(Settings& s, bool& hud) {
  // Records older than version 2 get the full default set and the hud turned on, then are marked 2
  // so this runs once per record.
  if (s.defaultsVer < 2) {
    s.resolution = 1080;
    s.fps = 60;
    s.fullscreen = true;
    s.sens = kDefaultSens;
    s.aimSens = kDefaultAimSens;
    s.bitrate = 100000;
    s.color10 = false;
    s.latency = "lowest";
    s.frameGen = false;
    s.autoUpdate = true;
    s.shadowLift = 25;
    s.aa = "low";
    s.defaultsVer = 2;
    hud = true;
  }
  // Values the user never set are reset on each load, so they follow the current defaults.
  if (!s.sensSet) s.sens = kDefaultSens;
  if (!s.bitrateSet) s.bitrate = 100000;
  if (!s.color10Set) s.color10 = false;
  if (!s.frameGenSet) s.frameGen = false;
  if (!s.latencySet) s.latency = "lowest";
  if (!s.shadowLiftSet) s.shadowLift = 25;
  if (s.aa.empty()) s.aa = "low";
}

std::string encodeSavedSettings(const Settings& s, bool hud) {
  std::string flat;
  JsonWriter w(flat);
  w.beginObject();
  writeSettingsFields(w, s);
  w.key("hud").boolean(hud);
  w.endObject();
  // The writer's compact output is parsed again as ordered_json to indent it by 2 while keeping
  // the key order.
  return nlohmann::ordered_json::parse(flat).dump(2) + "\n";
}

bool decodeSavedSettings(const std::string& text, Settings& current, bool& hud) {
  // Parses without exceptions; invalid text yields a discarded value, which is not an object, so
  // false is returned.
  json v = json::parse(text, nullptr, false);
  if (!v.is_object()) return false;
  Settings copy = current;
  // hud stays true when absent or null; unknown keys are ignored, and any wrong type returns
  // false, leaving current and hud unchanged.
  bool h = true;
  for (const auto& [k, val] : v.items()) {
    if (k == "hud") {
      if (val.is_null()) continue;
      if (!val.is_boolean()) return false;
      h = val.get<bool>();
      continue;
    }
    const SettingsField* f = findSettingsField(k);
    if (f && !decodeSettingsValue(copy, *f, val)) return false;
  }
  current = copy;
  hud = h;
  return true;
}

void saveSettings(Hub& hub, const std::string& dataDir) {
  Settings s;
  bool hud = true;
  hub.read([&](const State& st) {
    s = st.settings;
    hud = st.hud.on;
  });
  // If the directory cannot be made nothing is written, and a failed write is ignored.
  if (!platform::mkdirAll(dataDir)) return;
  // Through a temporary file and a rename, so that a crash mid-write never loses the settings.
  (void)platform::writeFileAtomic(platform::joinPath(dataDir, "settings.json"), encodeSavedSettings(s, hud));
}

}  // namespace marvane
