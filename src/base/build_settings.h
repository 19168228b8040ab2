// The build settings (CMake cache entries of the same names). They live in one generated source file,
// so changing a setting rebuilds that file alone.
#pragma once

#include <string_view>

namespace marvane::build {

extern const std::string_view kVersion;         // MARVANE_VERSION: the decimal build number
extern const std::string_view kServiceBaseUrl;  // MARVANE_SERVICE_BASE_URL: the vendor service
extern const std::string_view kUpdatePubkey;    // MARVANE_UPDATE_PUBKEY: Ed25519 key in base64, or empty
extern const std::string_view kTesters;         // MARVANE_TESTERS: device identifiers separated by ";"

// "marvane-build-number:" followed by kVersion, kept whole in the executable for tests that patch it.
extern const char kVersionStamp[];

}  // namespace marvane::build
