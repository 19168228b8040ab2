// The vendor's service: its base URL (a build setting) and every path the application calls.
#pragma once

#include <string>
#include <string_view>

namespace marvane::service {

// The service base URL setting; its default is chosen at build time.
std::string_view baseUrl();

inline constexpr std::string_view kUpdateManifest = "/atualizacoes/latest.json";
inline constexpr std::string_view kSetupManifest = "/atualizacoes/setup.json";
inline constexpr std::string_view kEngineManifest = "/atualizacoes/motor.json";
inline constexpr std::string_view kEnhancedEngineManifest = "/atualizacoes/motor-mrv.json";
inline constexpr std::string_view kXboxManifest = "/atualizacoes/xbox.json";
inline constexpr std::string_view kAccountLookup = "/v1/psn/lookup";
inline constexpr std::string_view kLogs = "/v1/logs";

// The base without trailing slashes followed by the path.
std::string join(std::string_view base, std::string_view path);

}  // namespace marvane::service
