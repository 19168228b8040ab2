/*
 * Builds the display record of a profile document: its id, name, DPI, situations, required game
 * settings and, for each situation, the rows of key label and action label. keyLabel turns a
 * binding key such as "ShiftLeft:hold" into readable text through a fixed table and the Key, Digit
 * and Numpad patterns. readOrdered and localeChoice read the ordered objects and locale texts that
 * parseProfile draws on. For each context, parseProfile merges that context's layer with the base
 * bindings so that each key name yields at most one row, and the first binding of a name wins.
 */
#include "core/profile_info.h"

#include <set>

namespace marvane {

namespace {

// Fixed labels by key name, built once on the first call; names not listed here fall through to
// the patterns in keyLabel.
const std::map<std::string_view, std::string_view>& labels() {
  static const std::map<std::string_view, std::string_view> table = {
      {"MouseLeft", "Botão esquerdo"}, {"MouseRight", "Botão direito"}, {"MouseMiddle", "Botão do meio"},
      {"Mouse4", "Botão lateral 1"},   {"Mouse5", "Botão lateral 2"},   {"WheelUp", "Roda para cima"},
      {"WheelDown", "Roda para baixo"}, {"Space", "Espaço"},            {"ShiftLeft", "Shift"},
      {"ShiftRight", "Shift direito"}, {"ControlLeft", "Ctrl"},         {"ControlRight", "Ctrl direito"},
      {"AltLeft", "Alt"},              {"AltRight", "Alt Gr"},          {"Escape", "Esc"},
      {"Enter", "Enter"},              {"Backspace", "Backspace"},      {"Tab", "Tab"},
      {"CapsLock", "Caps Lock"},       {"ArrowUp", "Seta ↑"},           {"ArrowDown", "Seta ↓"},
      {"ArrowLeft", "Seta ←"},         {"ArrowRight", "Seta →"},        {"PageUp", "Page Up"},
      {"PageDown", "Page Down"},
  };
  return table;
}

}  // namespace

// Without a colon, find returns npos and substr keeps the whole key.
std::string_view keyName(std::string_view key) { return key.substr(0, key.find(':')); }

std::string keyLabel(std::string_view key) {
  std::string_view name = keyName(key);
  // The modifier is everything after the first colon, or empty when there is no colon: for
  // "ShiftLeft:hold", name is "ShiftLeft" and mod is "hold".
  std::string_view mod = name.size() < key.size() ? key.substr(name.size() + 1) : std::string_view();
  std::string label;
  // The table is tried first, then the patterns: "KeyW" gives "W", "Digit3" gives "3" and
  // "NumpadAdd" gives "Num Add". Any other name is shown as it stands.
  if (auto it = labels().find(name); it != labels().end()) label = it->second;
  else if (name.size() == 4 && name.substr(0, 3) == "Key") label = name.substr(3);
  else if (name.size() == 6 && name.substr(0, 5) == "Digit") label = name.substr(5);
  else if (name.substr(0, 6) == "Numpad") label = "Num " + std::string(name.substr(6));
  else label = name;
  // A layer= modifier reads as a hold and a layer_toggle= one as a toggle; an unknown modifier
  // adds nothing to the label.
  if (mod == "hold" || mod.substr(0, 6) == "layer=") label += " (segurar)";
  else if (mod == "toggle" || mod.substr(0, 13) == "layer_toggle=") label += " (liga/desliga)";
  else if (mod == "double") label += " (2 toques)";
  else if (mod == "triple") label += " (3 toques)";
  else if (mod == "long") label += " (toque longo)";
  return label;
}

Ordered readOrdered(const OJson& value) {
  Ordered out;
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // A key seen again keeps its first position, but its value is overwritten, so the value of the
    // last duplicate wins.
    if (!out.vals.count(it.key())) out.keys.push_back(it.key());
    out.vals[it.key()] = it.value();
  }
  return out;
}

// The locales are tried in a fixed order, and a locale whose text is empty or not a string is
// skipped. Anything that is not an object goes straight to the fallback.
std::string localeChoice(const OJson& locales, const std::string& fallback) {
  if (locales.is_object()) {
    for (const char* loc : {"pt-BR", "pt", "en"}) {
      auto it = locales.find(loc);
      if (it != locales.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    }
  }
  return fallback;
}

namespace {

// Empty text when the key is absent or its value is not a string.
std::string textOf(const OJson& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<ProfileInfo> parseProfile(std::string_view document) {
  OJson doc;
  try {
    // The message of any parse exception becomes the returned error.
    doc = OJson::parse(document.begin(), document.end());
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!doc.is_object()) return fail("json: o perfil não é um objeto");
  ProfileInfo info;
  info.id = textOf(doc, "profile_id");
  // When no locale text is found, the name falls back to the profile id.
  info.name = localeChoice(doc.value("name", OJson()), info.id);
  if (auto look = doc.find("look"); look != doc.end() && look->is_object()) {
    auto dpi = look->find("dpi");
    // A DPI that is absent or not a number leaves 0.
    if (dpi != look->end() && dpi->is_number()) info.dpi = dpi->get<int>();
  }
  if (auto ctx = doc.find("contexts"); ctx != doc.end() && ctx->is_array())
    for (const auto& c : *ctx)
      if (c.is_string()) info.contexts.push_back(c.get<std::string>());

  // A missing bindings object reads as empty. Only listed contexts get rows, so a document without
  // contexts yields no key rows at all.
  Ordered base = readOrdered(doc.value("bindings", OJson()));
  OJson perContext = doc.value("bindings_per_context", OJson::object());
  const OJson outputs = doc.value("outputs", OJson::object());
  // Output lookups by name; an ordered object would search linearly.
  std::map<std::string, const OJson*, std::less<>> outputIndex;
  // The pointers stay valid because outputs is const and outlives every lookup below.
  if (outputs.is_object())
    for (auto it = outputs.begin(); it != outputs.end(); ++it) outputIndex[it.key()] = &it.value();

  for (const std::string& c : info.contexts) {
    Ordered layer = readOrdered(perContext.is_object() ? perContext.value(c, OJson()) : OJson());
    std::vector<KeyRow> rows;
    std::set<std::string, std::less<>> seen;
    // The key name is recorded before any other check, so the first binding of a name claims it
    // even when that binding is then dropped: its value is not a string, its action has no output,
    // or the output's special is "none". Later bindings of the same name never appear.
    auto add = [&](const std::string& key, const OJson& value) {
      std::string name(keyName(key));
      if (seen.count(name)) return;
      seen.insert(name);
      if (!value.is_string()) return;
      const std::string action = value.get<std::string>();
      auto found = outputIndex.find(action);
      if (found == outputIndex.end()) return;
      const OJson* out = found->second;
      if (out->is_object() && out->value("special", OJson()) == "none") return;
      rows.push_back(KeyRow{keyLabel(key), localeChoice(out->is_object() ? out->value("label", OJson()) : OJson(), action)});
    };
    // A base key ending in ":layer=<context>" means the context is held from the base layer. In
    // that case only the context layer's own keys are shown, and the base keys are left out.
    bool held = false;
    for (const auto& k : base.keys)
      if (k.size() >= c.size() + 7 && k.ends_with(":layer=" + c)) held = true;
    if (held) {
      for (const auto& k : layer.keys) add(k, layer.vals[k]);
    } else {
      // Otherwise base order is kept: each base key gives way to the context's first key of the
      // same name. Context keys with no base counterpart follow at the end, and the seen set skips
      // those already added.
      std::map<std::string_view, const std::string*> byName;  // first key of the layer per name
      for (const auto& lk : layer.keys) byName.emplace(keyName(lk), &lk);
      for (const auto& k : base.keys) {
        auto m = byName.find(keyName(k));
        const std::string* match = m == byName.end() ? nullptr : m->second;
        if (match) add(*match, layer.vals[*match]);
        else add(k, base.vals[k]);
      }
      for (const auto& k : layer.keys) add(k, layer.vals[k]);
    }
    // Every listed context gets an entry, which may be empty.
    info.keys[c] = std::move(rows);
  }

  // Entries with the id "day_one" are skipped. Label, path and value each prefer a locale text and
  // fall back to the raw id, path or value.
  if (auto gs = doc.find("required_game_settings"); gs != doc.end() && gs->is_array()) {
    for (const auto& e : *gs) {
      if (!e.is_object()) continue;
      std::string id = textOf(e, "id");
      if (id == "day_one") continue;
      GameSetting g;
      g.label = localeChoice(e.value("label", OJson()), id);
      g.path = localeChoice(e.value("path_label", OJson()), textOf(e, "path"));
      g.value = localeChoice(e.value("value_label", OJson()), textOf(e, "value"));
      // Any importance other than "required", including none, counts as optional.
      g.required = textOf(e, "importance") == "required";
      info.gameSettings.push_back(std::move(g));
    }
  }
  return info;
}

}  // namespace marvane
