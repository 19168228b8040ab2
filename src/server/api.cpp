/*
 * Implements the local API server's side of the transport: the transport asks bodyLimit how much
 * body to read and quick whether a request is served without waiting, and passes each request to
 * handle. All three use the same gate: Host and Origin must name the loopback and, for
 * state-changing /api/ requests, the page token must match. A refused request has no body read and
 * gets a 403 before route sees it.
 */
#include "server/api.h"

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/embedded.h"
#include "base/log.h"
#include "server/gate.h"
#include "server/reply.h"

namespace marvane::api {

using nlohmann::json;

// Paths are looked up under the embedded folder: "index.html" becomes "web/index.html".
std::optional<std::string_view> EmbeddedWeb::read(std::string_view path) const {
  return embedded::read(std::string("web/") + std::string(path));
}

// editor_ is null when the backend does not implement ProfileEditor. The token is made here once;
// transport_ receives *this and is initialized last, so the members it calls back into already
// exist.
Server::Server(Hub& hub, Backend& backend, TransportLimits limits)
    : hub_(hub),
      backend_(backend),
      editor_(dynamic_cast<ProfileEditor*>(&backend)),
      token_(newToken()),
      transport_(*this, limits) {}

Server::~Server() = default;

const std::string& Server::token() { return token_; }

Result<std::string> Server::listen(int port) {
  auto bound = transport_.listen("127.0.0.1", port);
  if (!bound) return fail(fmt::format("listen tcp 127.0.0.1:{}: endereço indisponível", port));
  port_ = *bound;
  return fmt::format("http://127.0.0.1:{}/", port_);
}

void Server::serve() { transport_.run(); }

void Server::stop() { transport_.stop(); }

bool Server::gatePasses(const Request& req) const { return hostAllowed(req.header("Host"), req.header("Origin")); }

bool Server::tokenPasses(const Request& req) const {
  // GET, HEAD and anything outside /api/ need no token; rfind with position 0 tests the prefix.
  if (req.method == "GET" || req.method == "HEAD" || req.path.rfind("/api/", 0) != 0) return true;
  // An empty token, left by a failed random source, refuses every request that needs one; the
  // comparison takes the same time wherever the texts differ.
  return !token_.empty() && constantTimeEqual(req.header("X-TOVRA-Token"), token_);
}

size_t Server::bodyLimit(const Request& req) const {
  // A request the gate refuses has its body left unread.
  if (!gatePasses(req) || !tokenPasses(req)) return 0;
  if (req.path == "/api/profile/save") return kProfileSaveLimit;
  if (req.path == "/api/account-lookup") return kLookupBodyLimit;
  return kActionBodyLimit;
}

bool Server::quick(const Request& req) const {
  // The document, the event stream and the built-in web files never wait for anything.
  return req.path == "/api/state" || req.path == "/api/events" || req.path.rfind("/api/", 0) != 0;
}

void Server::handle(const Request& req, Response& res) {
  // Host and Origin must name the loopback.
  if (!gatePasses(req)) {
    res.status = 403;
    res.set("forbidden", "text/plain; charset=utf-8");
    return;
  }
  // State-changing API requests carry the page token.
  if (!tokenPasses(req)) {
    // A bad token gets the API's structured error with the code STALE_PAGE, unlike the plain-text
    // 403 of the Host and Origin check.
    writeErr(res, errf(403, "STALE_PAGE", "A janela estava desatualizada e foi recarregada. Tente de novo."));
    return;
  }
  route(req, res);
}

}  // namespace marvane::api
