/*
 * Applies an interface settings request key by key to a copy of the current record. Each key must
 * be in kInterfaceKeys, decode through the field table and pass its rule, which may normalise the
 * value, mark it as set by the user, or raise one of the clear flags. The first bad key ends with
 * 400; after all keys, the whole record goes through validateSettings. Demo mode skips keys not
 * marked demo and runs no rules apart from the monitor length limit.
 */
#include "core/settings_change.h"

#include <string_view>

#include "core/settings_codec.h"
#include "core/settings_fields.h"

namespace marvane {

namespace {

// What a key does beyond storing its value. Returns false when the stored value is invalid.
using KeyRule = bool (*)(SettingsChange& c);

bool none(SettingsChange&) { return true; }
bool within(int v, int lo, int hi) { return v >= lo && v <= hi; }

struct InterfaceKey {
  std::string_view name;
  KeyRule rule;
  bool demo;  // also decoded by the demonstration backend
};

// The keys the interface may change; every other key of a request is ignored.
constexpr InterfaceKey kInterfaceKeys[] = {
    {"aa",
     [](SettingsChange& c) {
       const std::string& aa = c.next.aa;
       // An unknown value becomes "off" instead of an error; "high" is stored as "off".
       if (aa != "off" && aa != "low" && aa != "medium" && aa != "max") c.next.aa = "off";
       return true;
     },
     true},
    {"dpi", none, true},
    {"fps", none, true},
    {"resolution", none, true},
    {"aim_sens", none, true},
    {"fullscreen", none, true},
    {"pad_hidden", none, false},
    {"tv_play", none, true},
    {"auto_update", none, true},
    {"sens", [](SettingsChange& c) { c.next.sensSet = true; return true; }, true},
    {"latency", [](SettingsChange& c) { c.next.latencySet = true; return true; }, true},
    {"monitor", [](SettingsChange& c) { return c.next.monitor.size() <= 64; }, true},
    {"bitrate",
     [](SettingsChange& c) {
       c.next.bitrateSet = true;
       c.clearBitrateFallback = true;
       return true;
     },
     true},
    {"color10", [](SettingsChange& c) { c.next.color10Set = true; return true; }, true},
    {"frame_gen", [](SettingsChange& c) { c.next.frameGenSet = true; return true; }, true},
    {"sharpness", [](SettingsChange& c) { return within(c.next.sharpness, 0, 100); }, true},
    {"frame_gen_x",
     [](SettingsChange& c) {
       // 0 and 2 to 4 are kept; any other value, such as 1 or 5, becomes 2.
       if (c.next.frameGenX != 0 && !within(c.next.frameGenX, 2, 4)) c.next.frameGenX = 2;
       return true;
     },
     true},
    {"shadow_lift",
     [](SettingsChange& c) {
       // The mark is set before the range check, but a failed check rejects the whole change, so
       // the mark is never kept alone.
       c.next.shadowLiftSet = true;
       return within(c.next.shadowLift, 0, 100);
     },
     true},
    {"super_budget", [](SettingsChange& c) { return c.next.superBudget == 0 || within(c.next.superBudget, 2, 12); },
     true},
    {"enhanced_engine", [](SettingsChange& c) {
       c.clearEnhancedFailed = true;
       return true;
     }, true},
};

// Linear search of the table; nullptr for a key the interface may not change.
const InterfaceKey* interfaceKey(std::string_view name) {
  for (const InterfaceKey& k : kInterfaceKeys)
    if (k.name == name) return &k;
  return nullptr;
}

}  // namespace

Result<SettingsChange> applySettingsChanges(const Settings& old, const RawFields& changes, SettingsRules rules) {
  SettingsChange c{old};
  const bool demo = rules == SettingsRules::kDemo;
  for (const auto& [key, value] : changes) {
    const InterfaceKey* k = interfaceKey(key);
    // Unknown keys, and in demo mode keys such as "pad_hidden", are skipped without error.
    if (!k || (demo && !k->demo)) continue;
    const SettingsField* field = findSettingsField(key);
    // A key listed here but missing from the field table counts as invalid.
    bool ok = field && decodeSettingsValue(c.next, *field, value);
    // The demonstration backend keeps only the length limit of "monitor".
    if (ok) ok = demo ? key != "monitor" || c.next.monitor.size() <= 64 : k->rule(c);
    if (!ok) return fail(errf(400, "BAD_REQUEST", "Valor inválido em " + key + "."));
  }
  if (auto st = validateSettings(c.next); !st) return fail(st.error());
  return c;
}

}  // namespace marvane
