/*
 * Turns a stored profile document into what the engine and the UI use. It derives the engine DPI
 * and the extra sensitivity factor from the settings, writes per-context sensitivities into the
 * document, and converts documents to an Xbox form. That form renames the profile id, drops
 * feedback-driven keys and rewrites control names in localized labels. A process-wide flag selects
 * the platform, and publishProfile pushes the selected profile's keys, name and sensitivities into
 * the hub.
 */
#include "core/profile_apply.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/text.h"

namespace marvane {

using nlohmann::json;

// One flag for the whole process, held in an atomic and read without a lock.
std::atomic<bool>& xboxPlatform() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Divides dpi × 100 by the sensitivity percent, rounding to nearest; a sensitivity below 1 uses
// kDefaultSens. Example: dpi 800 and sens 50 give (80000 + 25) / 50 = 1600, then a clamp to
// 100..32000.
int engineDpi(const Settings& s) {
  int64_t sens = s.sens < 1 ? kDefaultSens : s.sens;
  int64_t dpi = (static_cast<int64_t>(s.dpi) * 100 + sens / 2) / sens;
  return static_cast<int>(std::clamp<int64_t>(dpi, 100, 32000));
}

// The part of the sensitivity the clamped engine DPI could not carry. Example: dpi 800 and sens
// 2000 give 40, clamped to 100, so f = 20 / (800 / 100) = 2.5. Values below 1.001 count as 1.
double profileSensFactor(const Settings& s) {
  if (s.dpi <= 0) return 1;
  double sens = s.sens < 1 ? kDefaultSens : s.sens;
  double f = (sens / 100.0) / (static_cast<double>(s.dpi) / engineDpi(s));
  return f < 1.001 ? 1 : f;
}

namespace {

// Uses a two-space indent and replaces invalid UTF-8 instead of throwing on it.
std::string dump2(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Returns the document unchanged when there is nothing to set, it does not parse to an object, or
// it has no look object. Otherwise aiming gets aim / 100. With a factor, every context named in
// contexts or per_context gets its own sensitivity, else look.sensitivity, else 1, times the
// factor. Example: look.sensitivity 0.8 and factor 1.25 give 1.0 for a context without its own
// value.
std::string withSens(const std::string& document, int aim, double factor) {
  bool setAim = aim >= 1 && aim != 100;
  if (!setAim && factor <= 1.001) return document;
  json doc = json::parse(document, nullptr, false);
  if (!doc.is_object()) return document;
  auto look = doc.find("look");
  if (look == doc.end() || !look->is_object()) return document;
  json& per = (*look)["per_context"];
  if (!per.is_object()) per = json::object();
  double b = 1;
  if (auto s = look->find("sensitivity"); s != look->end() && s->is_number() && s->get<double>() > 0) b = s->get<double>();
  if (setAim) {
    json& a = per["aiming"];
    if (!a.is_object()) a = json::object();
    // Example: aim 80 writes 0.8. With a factor as well, aiming is already in per_context, so the
    // loop below multiplies that 0.8 too.
    a["sensitivity"] = aim / 100.0;
  }
  if (factor > 1.001) {
    std::set<std::string> names;
    if (auto c = doc.find("contexts"); c != doc.end() && c->is_array())
      for (const auto& x : *c)
        if (x.is_string()) names.insert(x.get<std::string>());
    for (const auto& [k, v] : per.items()) names.insert(k);
    for (const auto& name : names) {
      json& ctx = per[name];
      if (!ctx.is_object()) ctx = json::object();
      double f = b;
      if (auto s = ctx.find("sensitivity"); s != ctx.end() && s->is_number() && s->get<double>() > 0) f = s->get<double>();
      double v = std::round(f * factor * 1000.0) / 1000.0;  // halves away from zero
      // The value is rounded to three decimals before being clamped to 0.05..20.
      ctx["sensitivity"] = std::clamp(v, 0.05, 20.0);
    }
  }
  try {
    return dump2(doc);
  } catch (...) {
    return document;
  }
}

// Only the first "-ps5" is replaced, so "x-ps5-y" becomes "x-xbox-y". Any other id is cut to 58
// characters and given "-xbox", at most 63 in all.
std::string xboxProfileId(std::string_view id) {
  std::string s(id);
  if (auto at = s.find("-ps5"); at != std::string::npos) return s.replace(at, 4, "-xbox");
  if (s.ends_with("-xbox")) return s;
  if (s.size() > 58) s.resize(58);
  return s + "-xbox";
}

namespace {

// Member names whose string values are treated as labels and rewritten by xboxText.
const std::set<std::string, std::less<>>& localeNames() {
  static const std::set<std::string, std::less<>> names = {"de", "en", "es", "fr", "it", "ja", "ko", "pl",
                                                          "pt", "ru", "pt-BR", "zh-CN", "zh-TW"};
  return names;
}

// A word character as a regular expression's \b sees it: ASCII letters, digits and "_".
bool wordByte(char c) { return isAsciiAlnum(c) || c == '_'; }

// PlayStation control names in a label and their Xbox names. Names marked whole match only as whole
// words ("L1" but not "GL1"); the others match anywhere. No two names can match at the same place.
struct XboxName {
  std::string_view from, to;
  bool whole;
};
// Example: "Press L1 then (X)" becomes "Press LB then (A)", while "GL1" stays as it is because L1
// must be a whole word.
constexpr XboxName kXboxNames[] = {
    {"(X)", "(A)", false},     {"L1", "LB", true},        {"L2", "LT", true},        {"L3", "LS", true},
    {"R1", "RB", true},        {"R2", "RT", true},        {"R3", "RS", true},        {"Triângulo", "Y", false},
    {"Triangle", "Y", false},  {"Quadrado", "X", false},  {"Square", "X", false},    {"Círculo", "B", false},
    {"Circle", "B", false},    {"Cross", "A", false},     {"Touchpad", "View", false}, {"Options", "Menu", false},
    {"PS5", "Xbox", false}};

// Replaces the names left to right in one pass; a replaced name is not looked at again.
std::string xboxText(std::string_view s) {
  // At each position the table is tried in order, and the first match is copied out as its new
  // name; otherwise one byte is copied.
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const XboxName* hit = nullptr;
    for (const XboxName& n : kXboxNames) {
      if (s.substr(i, n.from.size()) != n.from) continue;
      if (n.whole) {
        size_t end = i + n.from.size();
        if (i > 0 && wordByte(s[i - 1])) continue;
        if (end < s.size() && wordByte(s[end])) continue;
      }
      hit = &n;
      break;
    }
    if (hit) {
      out += hit->to;
      i += hit->from.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// member is the key of the nearest enclosing object member, so strings in an array under "en"
// count as that key's. A button value of "touchpad" becomes "share". Other strings are rewritten
// only under a locale key.
void walk(json& v, const std::string& member) {
  if (v.is_object()) {
    for (auto& [k, child] : v.items()) walk(child, k);
  } else if (v.is_array()) {
    for (auto& child : v) walk(child, member);
  } else if (v.is_string()) {
    if (member == "button") {
      if (v == "touchpad") v = "share";
    } else if (localeNames().count(member)) {
      v = xboxText(v.get<std::string>());
    }
  }
}

}  // namespace

// Non-objects and documents already marked xbox_series are returned unchanged, so converting twice
// changes nothing.
std::string xboxProfile(const std::string& document) {
  json doc = json::parse(document, nullptr, false);
  if (!doc.is_object()) return document;
  if (doc.value("platform", json()) == "xbox_series") return document;
  doc["platform"] = "xbox_series";
  // Only a non-empty string id is renamed.
  if (auto id = doc.find("profile_id"); id != doc.end() && id->is_string() && !id->get_ref<const std::string&>().empty())
    *id = xboxProfileId(id->get<std::string>());
  // These keys are removed whether or not they exist.
  for (const char* k : {"feedback_states", "auto_context_from_feedback", "feedback_patterns", "menu_watch"}) doc.erase(k);
  walk(doc, "");
  if (auto help = doc.find("help_overlay"); help != doc.end() && help->is_object()) {
    auto notes = help->find("notes");
    // The on_foot note is replaced with fixed text only when the document already has one.
    if (notes != help->end() && notes->is_object() && notes->contains("on_foot")) {
      const char* en = "On Xbox: in a vehicle press F7. F (exit) or F6 goes back on foot.";
      (*notes)["on_foot"] = json{{"pt-BR", "No Xbox: entrou num veículo, aperte F7. F (sair) ou F6 volta para a pé."},
                                 {"en", en},
                                 {"de", en}};
    }
  }
  try {
    return dump2(doc);
  } catch (...) {
    return document;
  }
}

// Falls back to the parsed form when the converted document does not parse.
ProfileInfo shownProfile(const std::string& effective, const ProfileInfo& parsed) {
  if (xboxPlatform().load()) {
    if (auto x = parseProfile(xboxProfile(effective))) return *x;
  }
  return parsed;
}

// A stored sensitivity below 1 means none: the default is used and sensSet is left as it was. An
// aiming value below 1 likewise gives kDefaultAimSens.
void profileSensInto(ProfileStore& store, Settings& s) {
  auto [sens, aim] = store.userSens(store.selected());
  if (sens >= 1) {
    s.sens = sens;
    s.sensSet = true;
  } else {
    s.sens = kDefaultSens;
  }
  s.aimSens = aim >= 1 ? aim : kDefaultAimSens;
}

// The hub keeps the unconverted profile id, while keys, game settings and name come from the shown
// form. sensSet is only ever raised here, never cleared.
Result<ProfileInfo> publishProfile(Hub& hub, ProfileStore& store) {
  std::string effective = store.effective(store.selected());
  auto parsed = parseProfile(effective);
  if (!parsed) return fail(errf(500, "PROFILE_INVALID", "Perfil ilegível: " + parsed.error().text()));
  ProfileInfo shown = shownProfile(effective, *parsed);
  Settings sensOnly;
  profileSensInto(store, sensOnly);
  hub.update([&](State& s) {
    s.keys = shown.keys;
    s.gameSettings = shown.gameSettings;
    s.profile.id = parsed->id;
    s.profile.name = shown.name;
    s.settings.sens = sensOnly.sens;
    if (sensOnly.sensSet) s.settings.sensSet = true;
    s.settings.aimSens = sensOnly.aimSens;
  });
  return parsed;
}

}  // namespace marvane
