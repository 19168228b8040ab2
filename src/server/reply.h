// Writing JSON replies and API errors.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace marvane::api {

// Content-Type JSON, Cache-Control no-store, the status, the value and a newline.
void writeJson(httplib::Response& res, int status, const nlohmann::json& value);
// The error reply {"error": {"code", "message"}}; an error that is not an API error is 500 "INTERNAL".
void writeErr(httplib::Response& res, const Error& err);

// The named field as a JSON boolean, or the 400 "BAD_REQUEST" missing-field error.
Result<bool> boolean(const nlohmann::json& fields, const std::string& name);
// The named field as a text; missing or not a string gives the empty text.
std::string text(const nlohmann::json& fields, const std::string& name);

}  // namespace marvane::api
