// libFuzzer target: the body of a settings change as the local API receives it, decoded field by field
// over the current record with both backends' rules; an accepted record must pass the checks and
// come back unchanged through "settings.json".
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/settings_change.h"
#include "core/settings_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json body = nlohmann::json::parse(data, data + size, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return 0;
  marvane::RawFields fields;
  for (const auto& [k, v] : body.items()) fields[k] = v;
  const marvane::Settings old;
  for (auto rules : {marvane::SettingsRules::kFull, marvane::SettingsRules::kDemo}) {
    auto change = marvane::applySettingsChanges(old, fields, rules);
    if (!change) continue;
    if (!marvane::validateSettings(change->next)) std::abort();
    marvane::Settings back;
    bool hud = false;
    if (!marvane::decodeSavedSettings(marvane::encodeSavedSettings(change->next, true), back, hud)) std::abort();
    if (!hud || back != change->next) std::abort();
  }
  return 0;
}
