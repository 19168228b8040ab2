/*
 * Decodes the engine's JSON replies and events into the types declared in engine_messages.h. Two
 * tolerant helpers do most of the reading: textAt gives "" and textList gives an empty list for a
 * missing key or a value of the wrong type. Each decoder checks the shape it needs before reading,
 * so malformed input gives empty fields or nothing and never throws. consoleFromEngine also
 * renames "xbox_series" to "xbox" and turns an empty power into "unknown".
 */
#include "core/engine_messages.h"

#include "ipc/frame.h"

namespace marvane {

using nlohmann::json;

namespace {

// Checks is_object itself, so callers may pass any nested value; for example textAt(null, "id")
// and textAt({"id":5}, "id") both give "".
std::string textAt(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Non-string elements are skipped: ["a",1,"b"] gives {"a","b"}.
std::vector<std::string> textList(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& x : *it)
    if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

}  // namespace

HelloReply decodeHello(const json& reply) {
  HelloReply h;
  if (!reply.is_object()) return h;
  h.engineVersion = textAt(reply, "engine_version");
  h.features = textList(reply, "features");
  h.backends = textList(reply, "backends");
  return h;
}

std::optional<EngineStatus> decodeStatus(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  EngineStatus st;
  st.session = textAt(doc, "session");
  if (auto c = doc.find("console"); c != doc.end() && c->is_object()) st.consoleId = textAt(*c, "id");
  if (auto le = doc.find("last_error"); le != doc.end() && le->is_object()) st.lastError = ipc::decodeEngineError(*le);
  // A console_passcode that is not an object reaches textAt and reads as "".
  if (auto p = doc.find("console_passcode"); p != doc.end()) st.passcodeState = textAt(*p, "state");
  st.capture = textAt(doc, "capture");
  if (auto off = doc.find("control_off"); off != doc.end() && off->is_object()) st.offReason = textAt(*off, "reason");
  // hasProfile turns true even when "profile" is not an object; contextCause keeps its "null"
  // default unless context_cause is present, which is then kept as raw text, for example {"x":1}.
  if (auto p = doc.find("profile"); p != doc.end()) {
    st.hasProfile = true;
    st.context = textAt(*p, "context");
    if (p->is_object())
      if (auto cause = p->find("context_cause"); cause != p->end()) st.contextCause = cause->dump();
  }
  if (auto fs = doc.find("feedback_state"); fs != doc.end()) {
    st.feedbackRaw = *fs;
    st.feedbackState = feedbackName(*fs);
  }
  if (auto x = doc.find("xbox_auth"); x != doc.end()) st.xboxAuth = *x;
  if (auto x = doc.find("xbox_title"); x != doc.end()) st.xboxTitle = *x;
  return st;
}

Console consoleFromEngine(const json& rec) {
  Console k;
  k.id = textAt(rec, "id");
  k.name = textAt(rec, "name");
  k.ip = textAt(rec, "address");
  k.kind = textAt(rec, "kind");
  // Only "xbox_series" is renamed; every other kind passes through unchanged.
  if (k.kind == "xbox_series") k.kind = "xbox";
  k.power = textAt(rec, "power");
  if (k.power.empty()) k.power = "unknown";
  if (rec.is_object())
    if (auto p = rec.find("paired"); p != rec.end() && p->is_boolean()) k.paired = p->get<bool>();
  return k;
}

std::string statusSession(const json& doc) { return textAt(doc, "session"); }

std::string beginPairingId(const json& result) { return textAt(result, "pairing_id"); }

std::string completedPairingId(const json& result) {
  if (!result.is_object()) return {};
  auto p = result.find("pairing");
  return p == result.end() ? std::string() : textAt(*p, "pairing_id");
}

// The first console whose id matches wins. A match without pairings gives an empty list rather
// than nothing, and empty pairing ids are skipped.
std::optional<std::vector<std::string>> consolePairingIds(const json& result, const std::string& consoleId) {
  if (!result.is_object()) return std::nullopt;
  auto consoles = result.find("consoles");
  if (consoles == result.end() || !consoles->is_array()) return std::nullopt;
  for (const auto& c : *consoles) {
    if (textAt(c, "id") != consoleId) continue;
    std::vector<std::string> ids;
    if (auto p = c.find("pairings"); p != c.end() && p->is_array())
      for (const auto& entry : *p)
        if (auto id = textAt(entry, "pairing_id"); !id.empty()) ids.push_back(id);
    return ids;
  }
  return std::nullopt;
}

// Entries that are not objects are skipped; an empty array gives an empty list, not nothing.
std::optional<std::vector<Console>> decodeConsoles(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto list = payload.find("consoles");
  if (list == payload.end() || !list->is_array()) return std::nullopt;
  std::vector<Console> out;
  for (const auto& c : *list)
    if (c.is_object()) out.push_back(consoleFromEngine(c));
  return out;
}

std::string feedbackName(const nlohmann::json& raw) {
  if (raw.is_null()) return {};
  if (raw.is_string()) return raw.get<std::string>();
  if (raw.is_object()) {
    for (const char* key : {"name", "state", "id"})
      if (auto it = raw.find(key); it != raw.end() && it->is_string()) return it->get<std::string>();
  }
  // The replace handler keeps dump from throwing on invalid UTF-8; 3 gives "3", and {"x":1} with
  // none of the three keys gives its JSON text.
  return raw.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace marvane
