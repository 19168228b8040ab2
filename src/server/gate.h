// The request gate of the local API: loopback Host and Origin, and the page token.
#pragma once

#include <string>
#include <string_view>

namespace marvane::api {

// Go-style host:port split: the host part, or the whole text when it has no port.
std::string hostPart(std::string_view hostport);
// "127.0.0.1", "localhost", "::1" or "[::1]", letter case included.
bool loopbackName(std::string_view host);
// The Host header passes, and the Origin header (when present and not empty) reads as an origin
// (scheme, host, optional port; nothing more) whose host passes.
bool hostAllowed(std::string_view hostHeader, std::string_view originHeader);
// 32 random bytes as 64 lowercase hex digits; empty when the random source fails.
std::string newToken();

}  // namespace marvane::api
