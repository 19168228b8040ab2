/*
 * Serialises the whole State into one JSON line through JsonWriter, section by section in a fixed
 * key order, with small local helpers for the common field shapes. Empty optionals and optional
 * lists are written as null instead of being left out, so every key is present in each document.
 * endSession resets the session-related parts of a State in place.
 */
#include "core/state.h"

#include "base/jsonw.h"

namespace marvane {
namespace {

// Each helper writes the key and then the value; the optional ones write null when empty, so the
// key is never dropped.
void text(JsonWriter& w, const char* k, const std::string& v) { w.key(k).string(v); }
void optText(JsonWriter& w, const char* k, const OptText& v) {
  w.key(k);
  if (v) w.string(*v); else w.null();
}
void optInt(JsonWriter& w, const char* k, const std::optional<int>& v) {
  w.key(k);
  if (v) w.integer(*v); else w.null();
}
void flag(JsonWriter& w, const char* k, bool v) { w.key(k).boolean(v); }
void num(JsonWriter& w, const char* k, int64_t v) { w.key(k).integer(v); }

}  // namespace

void endSession(State& s) {
  s.session.state = "idle";
  s.session.consoleId.reset();
  s.session.needsPasscode = false;
  s.control.on = false;
  s.control.offReason.reset();
  // With context cleared, the encoded document writes "context": null after the session ends.
  s.context.reset();
}

std::string encodeState(const State& s) {
  std::string out;
  // Reserving only avoids early reallocations; a longer document still grows as needed.
  out.reserve(2048);
  JsonWriter w(out);
  w.beginObject();

  w.key("app").beginObject();
  text(w, "version", s.app.version);
  w.key("hevc");
  // hevc is an optional bool with no helper, so it is written inline as true, false or null.
  if (s.app.hevc) w.boolean(*s.app.hevc); else w.null();
  flag(w, "labs", s.app.labs);
  w.endObject();

  w.key("veyra").beginObject();
  text(w, "installed", s.veyra.installed);
  optInt(w, "download", s.veyra.download);
  optText(w, "error", s.veyra.error);
  w.endObject();

  w.key("engine").beginObject();
  flag(w, "running", s.engine.running);
  optText(w, "version", s.engine.version);
  optText(w, "error", s.engine.error);
  w.endObject();

  w.key("monitors");
  // A null list is written as null, distinct from an empty list, which is written as [].
  if (!s.monitors) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& m : *s.monitors) {
      w.beginObject();
      text(w, "id", m.id);
      text(w, "name", m.name);
      // Monitor.x is not written; each monitor object carries only these six keys.
      num(w, "width", m.width);
      num(w, "height", m.height);
      flag(w, "primary", m.primary);
      text(w, "label", m.label);
      w.endObject();
    }
    w.endArray();
  }

  text(w, "platform", s.platform);

  w.key("xbox").beginObject();
  flag(w, "runtime", s.xbox.runtime);
  optText(w, "runtime_missing", s.xbox.runtimeMissing);
  optInt(w, "download", s.xbox.download);
  optText(w, "download_error", s.xbox.downloadError);
  text(w, "auth", s.xbox.auth);
  optText(w, "code", s.xbox.code);
  optText(w, "uri", s.xbox.uri);
  optText(w, "gamertag", s.xbox.gamertag);
  flag(w, "saved", s.xbox.saved);
  optText(w, "error", s.xbox.error);
  optText(w, "title_game", s.xbox.titleGame);
  w.endObject();

  w.key("consoles");
  // consoles starts as an empty vector in State, so it is written as [] unless it has been set to
  // null.
  if (!s.consoles) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& c : *s.consoles) {
      w.beginObject();
      text(w, "id", c.id);
      text(w, "name", c.name);
      text(w, "ip", c.ip);
      text(w, "kind", c.kind);
      text(w, "power", c.power);
      flag(w, "paired", c.paired);
      w.endObject();
    }
    w.endArray();
  }

  flag(w, "searching", s.searching);

  w.key("pairing").beginObject();
  flag(w, "active", s.pairing.active);
  optText(w, "error", s.pairing.error);
  w.endObject();

  w.key("session").beginObject();
  text(w, "state", s.session.state);
  optText(w, "console_id", s.session.consoleId);
  optText(w, "error", s.session.error);
  flag(w, "needs_passcode", s.session.needsPasscode);
  w.endObject();

  w.key("control").beginObject();
  flag(w, "on", s.control.on);
  optText(w, "off_reason", s.control.offReason);
  w.endObject();

  optText(w, "context", s.context);

  w.key("profile").beginObject();
  optText(w, "id", s.profile.id);
  optText(w, "name", s.profile.name);
  w.endObject();

  w.key("hud").beginObject();
  flag(w, "on", s.hud.on);
  w.endObject();

  w.key("settings").beginObject();
  // Settings keys come from the shared field table, so a new table row also appears here with no
  // change to this function.
  writeSettingsFields(w, s.settings);
  w.endObject();

  w.key("game_settings");
  if (!s.gameSettings) {
    w.null();
  } else {
    w.beginArray();
    for (const auto& g : *s.gameSettings) {
      w.beginObject();
      text(w, "label", g.label);
      text(w, "path", g.path);
      text(w, "value", g.value);
      flag(w, "required", g.required);
      w.endObject();
    }
    w.endArray();
  }

  w.key("keys").beginObject();
  // std::map iterates in byte order of the names, so the same keys always come out in the same
  // order.
  for (const auto& [name, rows] : s.keys) {
    w.key(name).beginArray();
    for (const auto& r : rows) {
      w.beginObject();
      text(w, "key", r.key);
      text(w, "action", r.action);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();

  w.key("update");
  // The updater record is dumped compactly (indent -1) and inserted raw; the replace handler
  // substitutes invalid UTF-8 instead of throwing.
  if (s.update) w.raw(s.update->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  else w.null();

  w.endObject();
  return out;
}

}  // namespace marvane
