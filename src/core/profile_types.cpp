#include "core/profile_types.h"

#include "core/settings_fields.h"

namespace marvane {

using nlohmann::json;

json toJson(const ProfileEdit& e) {
  json binds = json::object();
  for (const auto& [layer, keys] : e.binds) {
    json l = json::object();
    for (const auto& [k, a] : keys) l[k] = a;
    binds[layer] = std::move(l);
  }
  return json{{"binds", std::move(binds)}, {"sens", e.sens}, {"aim_sens", e.aimSens}, {"invert_y", e.invertY}};
}

json toJson(const ProfileList& l) {
  json items = json::array();
  for (const auto& p : l.profiles)
    items.push_back(json{{"id", p.id}, {"name", p.name}, {"game", p.game}, {"platform", p.platform},
                         {"modified", p.modified}});
  return json{{"selected", l.selected}, {"profiles", std::move(items)}};
}

json toJson(const ProfileView& v) {
  json outputs = json::object();
  for (const auto& [action, o] : v.outputs) {
    json j{{"label", o.label}};
    if (!o.button.empty()) j["button"] = o.button;
    if (!o.stick.empty()) j["stick"] = o.stick;
    if (!o.dir.empty()) j["dir"] = o.dir;
    if (!o.special.empty()) j["special"] = o.special;
    outputs[action] = std::move(j);
  }
  json order = json::object();
  for (const auto& [layer, keys] : v.order) order[layer] = keys;
  return json{{"id", v.id},           {"name", v.name},
              {"layers", v.layers},   {"order", std::move(order)},
              {"factory", toJson(v.factory)}, {"user", toJson(v.user)},
              {"modified", v.modified}, {"outputs", std::move(outputs)},
              {"hotkeys", v.hotkeys}};
}

bool decodeBinds(const json& value, Binds& out) {
  if (!value.is_object()) return false;
  for (const auto& [layer, keys] : value.items()) {
    auto& layerOut = out[layer];
    if (keys.is_null()) continue;
    if (!keys.is_object()) return false;
    for (const auto& [k, a] : keys.items()) {
      // A binding set to null is kept as an empty action, which the store then refuses as
      // unknown, rather than silently dropped.
      if (a.is_null()) {
        layerOut[k] = "";
        continue;
      }
      if (!a.is_string()) return false;
      layerOut[k] = a.get<std::string>();
    }
  }
  return true;
}

Status decodeProfileSave(const json& body, std::string& id, ProfileEdit& edit) {
  if (!body.is_object()) return fail("not an object");
  auto field = [&](const char* name) -> const json* {
    auto it = body.find(name);
    if (it == body.end() || it->is_null()) return nullptr;
    return &*it;
  };
  if (auto* v = field("id")) {
    if (!v->is_string()) return fail("id");
    id = v->get<std::string>();
  }
  if (auto* v = field("sens"); v && !decodeJsonInt(*v, edit.sens)) return fail("sens");
  if (auto* v = field("aim_sens"); v && !decodeJsonInt(*v, edit.aimSens)) return fail("aim_sens");
  if (auto* v = field("invert_y")) {
    if (!v->is_boolean()) return fail("invert_y");
    edit.invertY = v->get<bool>();
  }
  if (auto* v = field("binds"); v && !decodeBinds(*v, edit.binds)) return fail("binds");
  return {};
}

}  // namespace marvane
