/*
 * Holds the factory profile documents and the user's edits to them, and builds from both the
 * document the engine receives. The constructor indexes the factory documents by profile id and
 * restores the selection from selecionado.txt. load reads and migrates a user file once per id and
 * caches the result in mem_. buildEffective overlays the user's layers and invert_y on the factory
 * document, with the result cached in effective_. save checks an edit against the factory document
 * before writing; save and reset both drop the cached effective document. Public members take mu_,
 * while load and buildEffective run under their caller's lock.
 */
#include "core/profile_store.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <set>

#include "base/text.h"
#include "core/profile_info.h"
#include "core/settings_fields.h"
#include "platform/files.h"

namespace marvane {

using nlohmann::json;

namespace {

// Key names of the binding-key grammar that are not one of the patterned families below.
const std::set<std::string_view>& fixedKeyNames() {
  static const std::set<std::string_view> names = {
      "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight",
      "AltLeft", "AltRight", "MetaLeft", "MetaRight", "Space", "Tab", "Enter", "Escape", "Backspace", "CapsLock",
      "PageUp", "PageDown", "Home", "End", "Insert", "Delete", "Backquote", "Minus", "Equal", "BracketLeft",
      "BracketRight", "Backslash", "Semicolon", "Quote", "Comma", "Period", "Slash", "IntlBackslash", "IntlRo",
      "MouseLeft", "MouseRight", "MouseMiddle", "Mouse4", "Mouse5", "WheelUp", "WheelDown"};
  return names;
}

// Key[A-Z], Digit[0-9], Numpad[A-Za-z0-9]+, F[0-9]{1,2} or one of the fixed names.
bool validKeyName(std::string_view n) {
  // Each pattern is matched only at its exact length, so "KeyAB" or a bare "Digit" falls through
  // to the fixed names and fails.
  if (n.size() == 4 && n.starts_with("Key")) return isAsciiUpper(n[3]);
  if (n.size() == 6 && n.starts_with("Digit")) return isAsciiDigit(n[5]);
  if (n.size() > 6 && n.starts_with("Numpad")) return allBytes(n.substr(6), isAsciiAlnum);
  // F followed by one or two digits, which lets "F0" through to "F99" pass as well.
  if ((n.size() == 2 || n.size() == 3) && n[0] == 'F') return allBytes(n.substr(1), isAsciiDigit);
  return fixedKeyNames().count(n) > 0;
}

// hold, toggle, double, triple, long, layer=[a-z_]+ or layer_toggle=[a-z_]+.
bool validKeyModifier(std::string_view m) {
  if (m == "hold" || m == "toggle" || m == "double" || m == "triple" || m == "long") return true;
  for (std::string_view prefix : {"layer=", "layer_toggle="}) {
    // The part after the prefix must be non-empty and made only of lowercase letters or
    // underscores.
    if (m.size() > prefix.size() && m.starts_with(prefix))
      return allBytes(m.substr(prefix.size()), [](char c) { return isAsciiLower(c) || c == '_'; });
  }
  return false;
}

// [a-z0-9][a-z0-9._-]{0,80}
bool validProfileId(std::string_view id) {
  // At most 81 bytes: one leading character plus up to 80 more.
  if (id.empty() || id.size() > 81) return false;
  if (!isAsciiLower(id[0]) && !isAsciiDigit(id[0])) return false;
  return allBytes(id.substr(1), [](char c) { return isAsciiLower(c) || isAsciiDigit(c) || c == '.' || c == '_' || c == '-'; });
}

ApiError notFound() { return errf(404, "PROFILE_NOT_FOUND", "Perfil de jogo não encontrado."); }

json parseOrNull(std::string_view bytes) {
  // The parse does not throw: malformed bytes give a discarded value, which is not an object, so
  // the callers' is_object checks reject it.
  return json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

// Plain json keeps its keys sorted in the output. Invalid UTF-8 is replaced instead of throwing.
std::string dumpSorted(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

std::optional<UserFile> parseUserFile(const std::string& text) {
  json v = parseOrNull(text);
  if (!v.is_object()) return std::nullopt;
  UserFile f;
  // An absent field and a null field are treated alike, as not given.
  auto get = [&](const char* k) -> const json* {
    auto it = v.find(k);
    return it == v.end() || it->is_null() ? nullptr : &*it;
  };
  if (auto* p = get("profile_id")) {
    // A present field of the wrong type rejects the whole file, and load then caches it as no user
    // file.
    if (!p->is_string()) return std::nullopt;
    f.profileId = p->get<std::string>();
  }
  if (auto* b = get("binds")) {
    Binds binds;
    if (!decodeBinds(*b, binds)) return std::nullopt;
    f.binds = std::move(binds);
  }
  for (auto [key, field] : {std::pair{"sens", &f.sens}, std::pair{"aim_sens", &f.aimSens}}) {
    if (auto* n = get(key); n && !decodeJsonInt(*n, *field)) return std::nullopt;
  }
  if (auto* i = get("invert_y")) {
    if (!i->is_boolean()) return std::nullopt;
    f.invertY = i->get<bool>();
  }
  // An updated_at of the wrong type is ignored rather than rejecting the file.
  if (auto* u = get("updated_at"); u && u->is_string()) f.updatedAt = u->get<std::string>();
  return f;
}

std::string encodeUserFile(const UserFile& f) {
  nlohmann::ordered_json o;
  o["profile_id"] = f.profileId;
  // Empty binds are left out of the file, so they read back as absent.
  if (f.binds && !f.binds->empty()) {
    nlohmann::ordered_json binds = nlohmann::ordered_json::object();
    for (const auto& [layer, keys] : *f.binds) {
      nlohmann::ordered_json l = nlohmann::ordered_json::object();
      for (const auto& [k, a] : keys) l[k] = a;
      binds[layer] = std::move(l);
    }
    o["binds"] = std::move(binds);
  }
  // Zero sensitivities and a false invert_y are not written.
  if (f.sens) o["sens"] = f.sens;
  if (f.aimSens) o["aim_sens"] = f.aimSens;
  if (f.invertY) o["invert_y"] = true;
  o["updated_at"] = f.updatedAt;
  return o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The factory layer of a name: "base" is the document's bindings.
const json* factoryLayer(const json& doc, const std::string& layer) {
  if (layer == "base") {
    auto it = doc.find("bindings");
    return it != doc.end() && it->is_object() ? &*it : nullptr;
  }
  auto per = doc.find("bindings_per_context");
  if (per == doc.end() || !per->is_object()) return nullptr;
  auto it = per->find(layer);
  return it != per->end() && it->is_object() ? &*it : nullptr;
}

std::optional<std::string> boundTo(const json& doc, const std::string& layer, const std::string& key) {
  const json* l = factoryLayer(doc, layer);
  if (!l) return std::nullopt;
  auto it = l->find(key);
  if (it == l->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Brings a user file written for an older factory document up to date, in memory.
void migrate(UserFile& f, const std::string& factoryBytes) {
  // Only the user's bindings are migrated. A file without binds, or a factory document that is not
  // an object, leaves the user file unchanged.
  if (!f.binds) return;
  json doc = parseOrNull(factoryBytes);
  if (!doc.is_object()) return;
  auto outs = doc.find("outputs");
  bool hasOutputs = outs != doc.end() && outs->is_object() && !outs->empty();
  Binds& binds = *f.binds;
  if (hasOutputs) {
    for (auto& [layer, keys] : binds) {
      for (auto it = keys.begin(); it != keys.end();) {
        const std::string& action = it->second;
        // Empty and "nothing" actions are kept, and so are actions the factory outputs still
        // define. An unknown action is replaced by the factory binding for the same layer and key,
        // or the key is dropped when the factory has none.
        if (action.empty() || action == "nothing" || outs->contains(action)) {
          ++it;
          continue;
        }
        if (auto factory = boundTo(doc, layer, it->first)) {
          it->second = *factory;
          ++it;
        } else {
          it = keys.erase(it);
        }
      }
    }
  }
  struct Add { const char* layer; const char* key; const char* action; };
  // Adds a factory default for a key the user's layer lacks, but only when the factory binds that
  // key to that action. A user with no such layer gets nothing.
  for (const Add& a : {Add{"base", "CapsLock", "focus"}, Add{"base", "Mouse5", "focus"}}) {
    auto l = binds.find(a.layer);
    if (l == binds.end() || l->second.count(a.key)) continue;
    if (boundTo(doc, a.layer, a.key) == std::optional<std::string>(a.action)) l->second[a.key] = a.action;
  }
  struct Rename { const char* layer; const char* key; const char* from; const char* to; };
  // Renames an old action only where the user still has the old value and the factory now binds
  // the key to the new one. For example, base KeyX "walk" becomes "jump" only if the factory binds
  // KeyX to "jump".
  for (const Rename& r : {Rename{"base", "KeyX", "walk", "jump"}, Rename{"flying", "ShiftLeft:hold", "nothing", "pitch_up"},
                          Rename{"flying", "ControlLeft", "nothing", "pitch_down"},
                          Rename{"flying", "KeyQ", "nothing", "roll_left"},
                          Rename{"flying", "KeyE", "nothing", "roll_right"}}) {
    auto l = binds.find(r.layer);
    if (l == binds.end()) continue;
    auto k = l->second.find(r.key);
    if (k == l->second.end() || k->second != r.from) continue;
    if (boundTo(doc, r.layer, r.key) == std::optional<std::string>(r.to)) k->second = r.to;
  }
}

// The document's contexts; empty when it lists none.
template <class Json>
std::set<std::string> contextsOf(const Json& doc) {
  std::set<std::string> out;
  if (auto c = doc.find("contexts"); c != doc.end() && c->is_array())
    for (const auto& x : *c)
      if (x.is_string()) out.insert(x.template get<std::string>());
  return out;
}

// The user's layers that take effect over a document, by the layer they replace: "base", each context
// of the document (any layer when it lists no contexts), and a layer "map_foot" of the older GTA VI
// documents as "map" when the document has that context and the user has no "map" layer of its own.
// The interface's view and the document sent to the engine both go through this.
std::map<std::string, const std::map<std::string, std::string>*> layersInEffect(const Binds& binds,
                                                                              const std::set<std::string>& contexts) {
  std::map<std::string, const std::map<std::string, std::string>*> out;
  for (const auto& [layer, keys] : binds) {
    // When the document lists no contexts, every user layer passes under its own name. A layer
    // that is itself a listed context passes by the first test, so the map_foot case applies only
    // when map_foot is not listed.
    if (layer == "base" || contexts.empty() || contexts.count(layer)) out[layer] = &keys;
    else if (layer == "map_foot" && contexts.count("map") && !binds.count("map")) out["map"] = &keys;
  }
  return out;
}

OutputInfo outputInfo(const std::string& action, const OJson& out) {
  OutputInfo o;
  // Without an object, the action name serves as the label and the other fields stay empty.
  o.label = action;
  if (!out.is_object()) return o;
  o.label = localeChoice(out.value("label", OJson()), action);
  if (auto b = out.find("button"); b != out.end() && b->is_string()) o.button = b->get<std::string>();
  // A trigger's which is used only when no button text was found.
  if (o.button.empty())
    if (auto t = out.find("trigger"); t != out.end() && t->is_object())
      if (auto w = t->find("which"); w != t->end() && w->is_string()) o.button = w->get<std::string>();
  // Only an array of two numbers counts. When both sticks qualify, the right stick, checked last,
  // wins.
  for (const char* stick : {"left_stick", "right_stick"}) {
    auto s = out.find(stick);
    if (s == out.end() || !s->is_array() || s->size() != 2) continue;
    bool numbers = (*s)[0].is_number() && (*s)[1].is_number();
    if (!numbers) continue;
    o.stick = stick;
    o.dir = {(*s)[0].get<double>(), (*s)[1].get<double>()};
  }
  if (auto sp = out.find("special"); sp != out.end() && sp->is_string()) o.special = sp->get<std::string>();
  return o;
}

}  // namespace

bool validBindingKey(const std::string& key) {
  // Checked by hand in one pass: keys come from request bodies of up to 256 KiB.
  auto colon = key.find(':');
  // With a colon, the name before it and the modifier after it must each be valid. A second colon
  // lands in the modifier, which then fails its check.
  if (colon == std::string::npos) return validKeyName(key);
  return validKeyName(std::string_view(key).substr(0, colon)) && validKeyModifier(std::string_view(key).substr(colon + 1));
}

std::string rfc3339Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r is the POSIX reentrant form, and %z writes the offset as +hhmm.
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = buf;
  // Reshapes the offset for RFC 3339: "+0000" becomes "Z" and "-0300" becomes "-03:00".
  if (s.size() >= 5) {
    std::string off = s.substr(s.size() - 5);
    s = s.substr(0, s.size() - 5);
    if (off == "+0000") s += "Z";
    else s += off.substr(0, 3) + ":" + off.substr(3);
  }
  return s;
}

ProfileStore::ProfileStore(std::string dir, const std::vector<std::string>& documents) : dir_(std::move(dir)) {
  // Skips documents that do not parse, that lack a non-empty string profile_id, or whose id was
  // already seen. order_ keeps the order in which ids first appear.
  for (const auto& d : documents) {
    json doc = parseOrNull(d);
    if (!doc.is_object()) continue;
    auto id = doc.find("profile_id");
    if (id == doc.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    std::string pid = id->get<std::string>();
    if (factory_.count(pid)) continue;
    order_.push_back(pid);
    factory_[pid] = d;
  }
  // The first document is the default selection. A saved selection replaces it only if that id is
  // still a factory profile.
  if (!order_.empty()) sel_ = order_.front();
  if (!dir_.empty()) {
    if (auto text = platform::readFile(platform::joinPath(dir_, "selecionado.txt"))) {
      std::string want(trimSpace(*text));
      if (factory_.count(want)) sel_ = want;
    }
  }
}

Status ProfileStore::checkId(const std::string& id) const {
  // An id outside the id grammar and an id with no factory document both read as not found.
  if (!validProfileId(id) || !factory_.count(id)) return fail(notFound());
  return {};
}

std::string ProfileStore::userPath(const std::string& id) const { return platform::joinPath(dir_, id + ".json"); }

const std::optional<UserFile>& ProfileStore::load(const std::string& id) {
  // A cached entry, including a cached absence, is returned without reading the disk. The returned
  // reference stays valid because std::map nodes do not move.
  if (auto it = mem_.find(id); it != mem_.end()) return it->second;
  std::optional<UserFile> f;
  if (!dir_.empty()) {
    if (auto text = platform::readFile(userPath(id))) {
      f = parseUserFile(*text);
      // Migration happens in memory on each read from disk; only save rewrites the file.
      if (f) migrate(*f, factory_[id]);
    }
  }
  return mem_[id] = std::move(f);
}

std::string ProfileStore::selected() {
  std::lock_guard lock(mu_);
  return sel_;
}

// The selection changes in memory even when writing selecionado.txt then fails, and that failure
// is still reported.
Status ProfileStore::select(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto st = checkId(id); !st) return st;
  sel_ = id;
  if (dir_.empty()) return {};
  auto st = platform::mkdirAll(dir_);
  if (st) st = platform::writeFile(platform::joinPath(dir_, "selecionado.txt"), id + "\n");
  if (!st) return fail(errf(500, "PROFILE_WRITE", "Não consegui salvar o perfil escolhido: " + st.error().text()));
  return {};
}

ProfileList ProfileStore::list() {
  std::lock_guard lock(mu_);
  ProfileList list;
  list.selected = sel_;
  for (const auto& id : order_) {
    // Each listing parses every factory document again; unreadable ones are left out.
    auto doc = OJson::parse(factory_[id], nullptr, false);
    if (!doc.is_object()) continue;
    ProfileItem item;
    item.id = id;
    item.name = localeChoice(doc.value("name", OJson()), id);
    // A game or platform that is not a string reads as empty.
    item.game = doc.value("game", OJson("")).is_string() ? doc.value("game", std::string()) : "";
    item.platform = doc.value("platform", OJson("")).is_string() ? doc.value("platform", std::string()) : "";
    // modified is true when a readable user file exists or was saved.
    item.modified = load(id).has_value();
    list.profiles.push_back(std::move(item));
  }
  return list;
}

Result<ProfileView> ProfileStore::view(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto st = checkId(id); !st) return fail(st.error());
  const std::string& bytes = factory_[id];
  OJson doc = OJson::parse(bytes, nullptr, false);
  if (!doc.is_object()) return fail(errf(500, "PROFILE_INVALID", "Perfil de fábrica ilegível."));
  ProfileView v;
  v.id = id;
  v.name = localeChoice(doc.value("name", OJson()), id);
  // The layers are base followed by the contexts in document order. A layer missing from the
  // document still gets an empty entry.
  v.layers.push_back("base");
  if (auto c = doc.find("contexts"); c != doc.end() && c->is_array())
    for (const auto& x : *c)
      if (x.is_string()) v.layers.push_back(x.get<std::string>());
  OJson per = doc.value("bindings_per_context", OJson::object());
  for (const auto& layer : v.layers) {
    OJson raw = layer == "base" ? doc.value("bindings", OJson()) : (per.is_object() ? per.value(layer, OJson()) : OJson());
    Ordered o = readOrdered(raw);
    auto& keys = v.order[layer];
    auto& binds = v.factory.binds[layer];
    for (const auto& k : o.keys) {
      // Non-string bindings are left out of both the order and the map.
      if (!o.vals[k].is_string()) continue;
      keys.push_back(k);
      binds[k] = o.vals[k].get<std::string>();
    }
  }
  // The factory sensitivities are fixed defaults; only invert_y comes from the document's look.
  v.factory.sens = kDefaultSens;
  v.factory.aimSens = kDefaultAimSens;
  if (auto look = doc.find("look"); look != doc.end() && look->is_object())
    if (auto inv = look->find("invert_y"); inv != look->end() && inv->is_boolean()) v.factory.invertY = inv->get<bool>();
  v.user = v.factory;
  const auto& user = load(id);
  v.modified = user.has_value();
  if (user) {
    if (user->binds)
      for (const auto& [layer, keys] : layersInEffect(*user->binds, contextsOf(doc)))
        if (v.user.binds.count(layer)) v.user.binds[layer] = *keys;
    if (user->sens > 0) v.user.sens = user->sens;
    if (user->aimSens > 0) v.user.aimSens = user->aimSens;
    v.user.invertY = user->invertY;
  }
  if (auto outs = doc.find("outputs"); outs != doc.end() && outs->is_object())
    for (const auto& [action, out] : outs->items()) v.outputs[action] = outputInfo(action, out);
  if (auto hk = doc.find("context_hotkeys"); hk != doc.end() && hk->is_object())
    for (const auto& [ctx, key] : hk->items())
      if (key.is_string()) v.hotkeys[ctx] = key.get<std::string>();
  return v;
}

Status ProfileStore::save(const std::string& id, const ProfileEdit& edit) {
  std::lock_guard lock(mu_);
  if (auto st = checkId(id); !st) return st;
  json doc = parseOrNull(factory_[id]);
  std::set<std::string> contexts;
  if (doc.is_object())
    if (auto c = doc.find("contexts"); c != doc.end() && c->is_array())
      for (const auto& x : *c)
        if (x.is_string()) contexts.insert(x.get<std::string>());
  const json outputs = doc.is_object() && doc.contains("outputs") ? doc["outputs"] : json::object();
  // Reserved keys are refused by name whatever the modifier, so "F6:hold" is as reserved as "F6".
  static const std::set<std::string, std::less<>> reserved = {"F1", "F6", "F7", "F8", "F9", "F10"};
  // The profile's own situation hot keys are taken too (a game may use a free key such as F5 when
  // two of its situations would otherwise share one).
  std::set<std::string, std::less<>> hotkeys;
  if (doc.is_object())
    if (auto hk = doc.find("context_hotkeys"); hk != doc.end() && hk->is_object())
      for (const auto& [ctx, key] : hk->items())
        if (key.is_string()) hotkeys.insert(key.get<std::string>());
  // For each layer the checks run in this order: known layer, at most 200 keys, then each key's
  // grammar, reserved name and action. The first failure is returned and nothing is written.
  for (const auto& [layer, keys] : edit.binds) {
    if (layer != "base" && !contexts.count(layer))
      return fail(errf(400, "BAD_REQUEST", "Camada de teclas desconhecida: " + layer + "."));
    if (keys.size() > 200) return fail(errf(400, "BAD_REQUEST", "Teclas demais em " + layer + "."));
    for (const auto& [key, action] : keys) {
      if (!validBindingKey(key)) return fail(errf(400, "BAD_REQUEST", "Tecla não suportada: " + key + "."));
      if (reserved.count(keyName(key)) || hotkeys.count(keyName(key)))
        return fail(errf(400, "KEY_RESERVED", keyLabel(key) + " é usada pelo MARVANE e não pode ser trocada."));
      // When the factory document has no outputs object, every binding is refused.
      if (!outputs.is_object() || !outputs.contains(action))
        return fail(errf(400, "BAD_REQUEST", "Ação desconhecida: " + action + "."));
    }
  }
  // The base layer must be present, though it may be empty.
  if (!edit.binds.count("base")) return fail(errf(400, "BAD_REQUEST", "Faltam as teclas principais."));
  // The accepted ranges are inclusive: sens from 25 to 50000 and aimSens from 100 to 500.
  if (edit.sens < 25 || edit.sens > 50000 || edit.aimSens < 100 || edit.aimSens > 500)
    return fail(errf(400, "BAD_REQUEST", "Sensibilidade fora do limite."));

  UserFile f;
  f.profileId = id;
  if (!edit.binds.empty()) f.binds = edit.binds;
  f.sens = edit.sens;
  f.aimSens = edit.aimSens;
  f.invertY = edit.invertY;
  f.updatedAt = rfc3339Now();
  // Without a folder the edit lives only in memory. With one, the file is written before the cache
  // changes, so a failed write leaves memory as it was.
  if (!dir_.empty()) {
    auto st = platform::mkdirAll(dir_);
    if (st) st = platform::writeFileAtomic(userPath(id), encodeUserFile(f));
    if (!st) return fail(errf(500, "PROFILE_WRITE", "Não consegui salvar o perfil: " + st.error().text()));
  }
  mem_[id] = std::move(f);
  // Dropping the cached effective document makes the next effective call rebuild it from the new
  // user file.
  effective_.erase(id);
  return {};
}

Status ProfileStore::reset(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto st = checkId(id); !st) return st;
  // The user file is renamed, not deleted, and a failed rename is ignored. The cached nullopt
  // still makes the factory document apply for the rest of the session.
  if (!dir_.empty() && platform::fileExists(userPath(id)))
    (void)platform::renameFile(userPath(id), userPath(id) + ".antes-de-restaurar");
  mem_[id] = std::nullopt;
  effective_.erase(id);
  return {};
}

std::optional<std::string> ProfileStore::factory(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = factory_.find(id);
  if (it == factory_.end()) return std::nullopt;
  return it->second;
}

std::string ProfileStore::effective(const std::string& id) {
  std::lock_guard lock(mu_);
  // An unknown id returns empty text and is not cached.
  if (auto it = effective_.find(id); it != effective_.end()) return it->second;
  if (!factory_.count(id)) return {};
  return effective_[id] = buildEffective(id);
}

std::string ProfileStore::buildEffective(const std::string& id) {
  auto it = factory_.find(id);
  if (it == factory_.end()) return {};
  const std::string& bytes = it->second;
  const auto& user = load(id);
  // Without a user file the factory bytes are returned unchanged, formatting included.
  if (!user) return bytes;
  json doc = parseOrNull(bytes);
  if (!doc.is_object()) return bytes;
  if (user->binds) {
    const Binds& binds = *user->binds;
    auto layerJson = [](const std::map<std::string, std::string>& keys) {
      json l = json::object();
      for (const auto& [k, a] : keys) l[k] = a;
      return l;
    };
    json per = doc.contains("bindings_per_context") && doc["bindings_per_context"].is_object()
                   ? doc["bindings_per_context"]
                   : json::object();
    // Each user layer in effect replaces its factory layer whole, not key by key.
    for (const auto& [layer, keys] : layersInEffect(binds, contextsOf(doc))) {
      if (layer == "base") doc["bindings"] = layerJson(*keys);
      else per[layer] = layerJson(*keys);
    }
    doc["bindings_per_context"] = std::move(per);
  }
  // invert_y is written only when the document already has a look object.
  if (auto look = doc.find("look"); look != doc.end() && look->is_object()) (*look)["invert_y"] = user->invertY;
  // Any exception while dumping falls back to the factory bytes.
  try {
    return dumpSorted(doc);
  } catch (...) {
    return bytes;
  }
}

std::pair<int, int> ProfileStore::userSens(const std::string& id) {
  std::lock_guard lock(mu_);
  // {0, 0} for an unknown id or when there is no user file.
  if (!factory_.count(id)) return {0, 0};
  const auto& user = load(id);
  if (!user) return {0, 0};
  return {user->sens, user->aimSens};
}

}  // namespace marvane
