// The route table of the local API.
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "server/api.h"
#include "server/reply.h"

namespace marvane::api {

using nlohmann::json;

namespace {

using Action = std::function<Status(const json& fields)>;

const json kOk = json{{"ok", true}};

// The body as a field map: empty means {}, anything but a JSON object is nothing.
std::optional<json> fieldMap(std::string_view body) {
  if (trimSpace(body).empty()) return json::object();
  json v = parseBody(body);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// An action acts only on a body that arrived whole.
void runAction(const Request& req, Response& res, const Action& act) {
  if (req.method != "POST") {
    writeErr(res, errf(405, "METHOD_NOT_ALLOWED", "Use POST."));
    return;
  }
  auto fields = req.bodyBroken ? std::nullopt : fieldMap(req.body);
  if (!fields) {
    writeErr(res, errf(400, "BAD_REQUEST", "JSON inválido."));
    return;
  }
  if (auto st = act(*fields); !st) {
    writeErr(res, st.error());
    return;
  }
  writeJson(res, 200, kOk);
}

}  // namespace

void Server::route(const Request& req, Response& res) {
  const std::string& path = req.path;
  Backend& b = backend_;

  if (path == "/api/state") {
    hub_.touch();
    res.status = 200;
    res.setHeader("Cache-Control", "no-store");
    res.set(*hub_.encoded(), "application/json; charset=utf-8");
    return;
  }
  if (path == "/api/events") return events(res);
  if (path == "/api/diagnostics") return diagnostics(res);

  if (path == "/api/account-lookup") {
    if (req.method != "POST") return writeErr(res, errf(403, "FORBIDDEN", "Pedido recusado."));
    json v = req.bodyBroken ? json(json::value_t::discarded) : parseBody(req.body);
    bool ok = v.is_object();
    if (ok) {
      auto it = v.find("online_id");
      ok = it == v.end() || it->is_string() || it->is_null();
    }
    if (!ok) return writeErr(res, errf(400, "BAD_REQUEST", "Pedido inválido."));
    auto id = lookupAccount(lookupBase, text(v, "online_id"));
    if (!id) return writeErr(res, id.error());
    return writeJson(res, 200, json{{"account_id", *id}});
  }

  if (editor_ && profileRoutes(path, req, res)) return;

  static const std::map<std::string, std::function<Status(Server&, Backend&, const json&)>> actions = {
      {"/api/discover", [](Server&, Backend& b, const json& f) { return b.discover(text(f, "manual_ip")); }},
      {"/api/pair",
       [](Server&, Backend& b, const json& f) {
         return b.pair(text(f, "console_id"), text(f, "account_id"), text(f, "pin"));
       }},
      {"/api/play", [](Server&, Backend& b, const json& f) { return b.play(text(f, "console_id")); }},
      {"/api/passcode", [](Server&, Backend& b, const json& f) { return b.passcode(text(f, "passcode")); }},
      {"/api/control",
       [](Server&, Backend& b, const json& f) -> Status {
         auto on = boolean(f, "on");
         if (!on) return fail(on.error());
         return b.control(*on);
       }},
      {"/api/context", [](Server&, Backend& b, const json& f) { return b.context(text(f, "context")); }},
      {"/api/hud",
       [](Server&, Backend& b, const json& f) -> Status {
         auto on = boolean(f, "on");
         if (!on) return fail(on.error());
         return b.hud(*on);
       }},
      {"/api/settings",
       [](Server&, Backend& b, const json& f) {
         RawFields fields;
         for (const auto& [k, v] : f.items()) fields[k] = v;
         return b.setSettings(fields);
       }},
      {"/api/stop", [](Server&, Backend& b, const json&) { return b.stop(); }},
      {"/api/forget", [](Server&, Backend& b, const json& f) { return b.forget(text(f, "console_id")); }},
      {"/api/platform", [](Server&, Backend& b, const json& f) { return b.setPlatform(text(f, "platform")); }},
      {"/api/xbox/signin",
       [](Server&, Backend& b, const json& f) -> Status {
         bool cancel = false;
         if (f.contains("cancel")) {
           auto c = boolean(f, "cancel");
           if (!c) return fail(c.error());
           cancel = *c;
         }
         return b.xboxSignIn(cancel);
       }},
      {"/api/xbox/download", [](Server&, Backend& b, const json&) { return b.downloadXbox(); }},
      {"/api/veyra/install", [](Server&, Backend& b, const json&) { return b.veyraInstall(); }},
      {"/api/veyra/open", [](Server&, Backend& b, const json&) { return b.veyraOpen(); }},
      {"/api/xbox/signout", [](Server&, Backend& b, const json&) { return b.xboxSignOut(); }},
      {"/api/update/check",
       [](Server& s, Backend&, const json&) -> Status {
         if (!s.updateCheck)
           return fail(errf(501, "NOT_SUPPORTED", "Atualização automática indisponível nesta versão."));
         return s.updateCheck();
       }},
      {"/api/update/apply",
       [](Server& s, Backend&, const json&) -> Status {
         if (!s.updateApply)
           return fail(errf(501, "NOT_SUPPORTED", "Atualização automática indisponível nesta versão."));
         return s.updateApply();
       }},
      {"/api/quit", [](Server&, Backend& b, const json&) { return b.quit(); }},
  };
  if (auto it = actions.find(path); it != actions.end()) {
    return runAction(req, res, [&](const json& f) { return it->second(*this, b, f); });
  }
  if (path.rfind("/api/", 0) == 0) return writeErr(res, errf(404, "NOT_FOUND", "Rota não encontrada."));
  staticFile(req, res);
}

bool Server::profileRoutes(const std::string& path, const Request& req, Response& res) {
  ProfileEditor& ed = *editor_;
  if (path == "/api/profiles") {
    writeJson(res, 200, toJson(ed.listProfiles()));
    return true;
  }
  if (path == "/api/profile") {
    std::string id = req.param("id");
    if (id.empty()) id = ed.listProfiles().selected;
    auto view = ed.getProfile(id);
    if (!view) writeErr(res, view.error());
    else writeJson(res, 200, toJson(*view));
    return true;
  }
  if (path == "/api/profile/save") {
    if (req.method != "POST") {
      writeErr(res, errf(405, "METHOD_NOT_ALLOWED", "Use POST."));
      return true;
    }
    json v = req.bodyBroken ? json(json::value_t::discarded) : parseBody(req.body);
    std::string id;
    ProfileEdit edit;
    if (v.is_discarded() || !decodeProfileSave(v, id, edit)) {
      writeErr(res, errf(400, "BAD_REQUEST", "JSON inválido."));
      return true;
    }
    if (auto st = ed.saveProfile(id, edit); !st) writeErr(res, st.error());
    else writeJson(res, 200, kOk);
    return true;
  }
  if (path == "/api/profile/reset") {
    runAction(req, res, [&](const json& f) { return ed.resetProfile(text(f, "id")); });
    return true;
  }
  if (path == "/api/profile/select") {
    runAction(req, res, [&](const json& f) { return ed.selectProfile(text(f, "id")); });
    return true;
  }
  return false;
}

}  // namespace marvane::api
