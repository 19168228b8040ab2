#include "server/reply.h"

namespace marvane::api {

using nlohmann::json;

void writeJson(Response& res, int status, const json& value) {
  res.status = status;
  res.setHeader("Cache-Control", "no-store");
  res.set(value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", "application/json; charset=utf-8");
}

void writeErr(Response& res, const Error& err) {
  if (const ApiError* e = err.as<ApiError>()) {
    writeJson(res, e->status, json{{"error", json{{"code", e->code}, {"message", e->message}}}});
    return;
  }
  writeJson(res, 500, json{{"error", json{{"code", "INTERNAL"}, {"message", err.text()}}}});
}

Result<bool> boolean(const json& fields, const std::string& name) {
  auto it = fields.find(name);
  if (it == fields.end() || !it->is_boolean())
    return fail(errf(400, "BAD_REQUEST", "Falta o campo \"" + name + "\" (true/false)."));
  return it->get<bool>();
}

std::string text(const json& fields, const std::string& name) {
  auto it = fields.find(name);
  if (it == fields.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

json parseBody(std::string_view body) {
  if (body.find('\0') != std::string_view::npos) return json(json::value_t::discarded);
  return json::parse(body.begin(), body.end(), nullptr, false);
}

}  // namespace marvane::api
