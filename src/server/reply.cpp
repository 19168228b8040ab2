#include "server/reply.h"

namespace marvane::api {

using nlohmann::json;

void writeJson(httplib::Response& res, int status, const json& value) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n",
                  "application/json; charset=utf-8");
}

void writeErr(httplib::Response& res, const Error& err) {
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

}  // namespace marvane::api
