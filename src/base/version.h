#pragma once

#include <string_view>

#include "base/build_settings.h"

namespace marvane {

// The application version: a decimal build number (the MARVANE_VERSION build setting).
inline constexpr const std::string_view& kAppVersion = build::kVersion;

}  // namespace marvane
