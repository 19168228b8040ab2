#include "server/gate.h"

#include "base/crypto.h"
#include "base/text.h"

namespace marvane::api {

std::string hostPart(std::string_view hp) {
  if (!hp.empty() && hp.front() == '[') {
    auto end = hp.find(']');
    if (end == std::string_view::npos) return std::string(hp);
    if (end + 1 < hp.size() && hp[end + 1] == ':') return std::string(hp.substr(1, end - 1));
    return std::string(hp);  // no port: taken whole
  }
  auto colon = hp.find(':');
  if (colon == std::string_view::npos || hp.find(':', colon + 1) != std::string_view::npos) return std::string(hp);
  return std::string(hp.substr(0, colon));
}

bool loopbackName(std::string_view h) { return h == "127.0.0.1" || h == "localhost" || h == "::1" || h == "[::1]"; }

namespace {

// The host of an origin as browsers send it: scheme "://" host, then an optional ":" port, and
// nothing else. User information, a path, a backslash or any stray character makes it unreadable,
// so that "http://evil.com\@127.0.0.1" is never taken for the loopback.
bool originHost(std::string_view origin, std::string& host) {
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return false;
  if (!isAsciiAlpha(origin[0])) return false;
  for (char c : origin.substr(0, scheme))
    if (!isAsciiAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  std::string_view auth = origin.substr(scheme + 3);
  std::string_view port;
  if (!auth.empty() && auth.front() == '[') {
    auto end = auth.find(']');
    if (end == std::string_view::npos) return false;
    host = std::string(auth.substr(0, end + 1));
    std::string_view after = auth.substr(end + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
      if (port.empty()) return false;
    }
  } else {
    auto colon = auth.find(':');
    host = std::string(auth.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = auth.substr(colon + 1);
      if (port.empty()) return false;
    }
    for (char c : host)
      if (!isAsciiAlnum(c) && c != '.' && c != '-') return false;
  }
  if (port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return !host.empty();
}

}  // namespace

bool hostAllowed(std::string_view hostHeader, std::string_view origin) {
  if (!loopbackName(hostPart(hostHeader))) return false;
  if (!origin.empty()) {
    std::string host;
    if (!originHost(origin, host) || !loopbackName(host)) return false;
  }
  return true;
}

std::string newToken() {
  auto bytes = randomBytes(32);
  return bytes ? hexLower(*bytes) : std::string();
}

}  // namespace marvane::api
