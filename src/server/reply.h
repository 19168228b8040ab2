// Writing JSON replies and API errors.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "server/http.h"

namespace marvane::api {

// Content-Type JSON, Cache-Control no-store, the status, the value and a newline.
void writeJson(Response& res, int status, const nlohmann::json& value);
// The error reply {"error": {"code", "message"}}; an error that is not an API error is 500 "INTERNAL".
void writeErr(Response& res, const Error& err);

// The named field as a JSON boolean, or the 400 "BAD_REQUEST" missing-field error.
Result<bool> boolean(const nlohmann::json& fields, const std::string& name);
// The named field as a text; missing or not a string gives the empty text.
std::string text(const nlohmann::json& fields, const std::string& name);

// A request body as one JSON document, strictly: nothing may follow it, and a NUL byte anywhere
// makes it unreadable (the JSON reader would otherwise stop there and ignore the rest). Discarded
// when unreadable.
nlohmann::json parseBody(std::string_view body);

}  // namespace marvane::api
