#pragma once

#include <string>

namespace marvane::platform {

// A stable per-machine identifier: 64 lowercase hexadecimal digits, computed once per run.
const std::string& deviceId();

}  // namespace marvane::platform
