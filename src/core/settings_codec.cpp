#include "core/settings_codec.h"

#include "base/jsonw.h"
#include "core/settings_fields.h"
#include "platform/files.h"

namespace marvane {

using nlohmann::json;

namespace {

Status bad(const char* message) { return fail(Errf(400, "BAD_REQUEST", message)); }

}  // namespace

Status ValidateSettings(const Settings& s) {
  if (s.resolution != 360 && s.resolution != 540 && s.resolution != 720 && s.resolution != 1080)
    return bad("Resolução deve ser 360, 540, 720 ou 1080.");
  if (s.fps != 30 && s.fps != 60) return bad("FPS deve ser 30 ou 60.");
  if (s.dpi < 100 || s.dpi > 32000) return bad("DPI deve ficar entre 100 e 32000.");
  if (s.aim_sens != 0 && (s.aim_sens < 100 || s.aim_sens > 500))
    return bad("Sensibilidade ao mirar deve ficar entre 1x e 5x.");
  if (s.bitrate != 0 && (s.bitrate < 20000 || s.bitrate > 100000)) return bad("Taxa de bits inválida.");
  if (!s.latency.empty() && s.latency != "lowest" && s.latency != "smooth" && s.latency != "balanced")
    return bad("Ritmo da imagem inválido.");
  if (s.sens != 0 && (s.sens < 25 || s.sens > 50000)) return bad("Sensibilidade deve ficar entre 0,25x e 500x.");
  return {};
}

void ApplyDefaults(Settings& s, bool& hud) {
  if (s.defaults_ver < 2) {
    s.resolution = 1080;
    s.fps = 60;
    s.fullscreen = true;
    s.sens = kDefaultSens;
    s.aim_sens = kDefaultAimSens;
    s.bitrate = 100000;
    s.color10 = false;
    s.latency = "lowest";
    s.frame_gen = false;
    s.auto_update = true;
    s.shadow_lift = 25;
    s.aa = "low";
    s.defaults_ver = 2;
    hud = true;
  }
  if (!s.sens_set) s.sens = kDefaultSens;
  if (!s.bitrate_set) s.bitrate = 100000;
  if (!s.color10_set) s.color10 = false;
  if (!s.frame_gen_set) s.frame_gen = false;
  if (!s.latency_set) s.latency = "lowest";
  if (!s.shadow_lift_set) s.shadow_lift = 25;
  if (s.aa.empty()) s.aa = "low";
}

std::string encodeSavedSettings(const Settings& s, bool hud) {
  std::string flat;
  JsonWriter w(flat);
  w.beginObject();
  writeSettingsFields(w, s);
  w.key("hud").boolean(hud);
  w.endObject();
  return nlohmann::ordered_json::parse(flat).dump(2) + "\n";
}

bool decodeSavedSettings(const std::string& text, Settings& current, bool& hud) {
  json v = json::parse(text, nullptr, false);
  if (!v.is_object()) return false;
  Settings copy = current;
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
  hub.Read([&](const State& st) {
    s = st.settings;
    hud = st.hud.on;
  });
  if (!platform::mkdirAll(dataDir)) return;
  // Through a temporary file and a rename, so that a crash mid-write never loses the settings.
  (void)platform::writeFileAtomic(platform::joinPath(dataDir, "settings.json"), encodeSavedSettings(s, hud));
}

}  // namespace marvane
