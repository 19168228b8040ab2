// Engine failures as the user reads them.
#pragma once

#include <string>

#include "base/error.h"

namespace marvane {

// Any error as an API error: API errors unchanged; engine errors with the table text and the engine's
// message in parentheses (409, or 502 for "INTERNAL"); anything else 502 "ENGINE_UNAVAILABLE".
ApiError toApi(const Error& err, bool xbox);
// The error for a global hotkey that another program holds.
std::string hotkeyErr(const std::string& key);

}  // namespace marvane
