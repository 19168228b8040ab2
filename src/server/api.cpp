#include "server/api.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/embedded.h"
#include "base/log.h"
#include "server/gate.h"
#include "server/reply.h"
#include "server/task_queue.h"

namespace marvane::api {

using nlohmann::json;

std::optional<std::string_view> EmbeddedWeb::read(std::string_view path) const {
  return embedded::read(std::string("web/") + std::string(path));
}

namespace {

// Hard cap on what is drained of a request body beyond a route's own limit.
constexpr size_t kDrainCap = 16u << 20;

size_t bodyLimit(const std::string& path) {
  if (path == "/api/profile/save") return kProfileSaveLimit;
  if (path == "/api/account-lookup") return kLookupBodyLimit + 1;  // one more to tell "too long"
  return kActionBodyLimit;
}

}  // namespace

class Server::Http : public httplib::Server {
 public:
  ElasticPool* pool = nullptr;
};

Server::Server(Hub& hub, Backend& backend)
    : hub_(hub), backend_(backend), editor_(dynamic_cast<ProfileEditor*>(&backend)), http_(std::make_unique<Http>()) {
  token_ = newToken();
  // Address reuse for quick restarts, but never port sharing: a taken port must fail to bind.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http_->new_task_queue = [this] {
    auto* pool = new ElasticPool();
    http_->pool = pool;
    return pool;
  };
  // Every request passes the gate and the route table here; the body is read by the handler itself,
  // up to the route's limit.
  auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    std::string body;
    size_t limit = bodyLimit(req.path);
    bool cut = false;
    size_t seen = 0;
    if (hostAllowed(req.get_header_value("Host"), req.get_header_value("Origin"))) {
      reader([&](const char* data, size_t len) {
        seen += len;
        if (body.size() < limit) body.append(data, std::min(len, limit - body.size()));
        if (seen > limit) cut = true;
        return seen <= kDrainCap;
      });
    }
    handle(req, res, body, cut);
  };
  auto noBody = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, req.body, false); };
  http_->Get(".*", noBody);
  http_->Options(".*", noBody);
  http_->Post(".*", withBody);
  http_->Put(".*", withBody);
  http_->Patch(".*", withBody);
  http_->Delete(".*", withBody);
  http_->Post(".*", noBody);
  http_->Put(".*", noBody);
  http_->Patch(".*", noBody);
  http_->Delete(".*", noBody);
}

Server::~Server() { stop(); }

const std::string& Server::token() { return token_; }

Result<std::string> Server::listen(int port) {
  int bound;
  if (port == 0) {
    bound = http_->bind_to_any_port("127.0.0.1");
  } else {
    bound = http_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (bound <= 0) return fail(fmt::format("listen tcp 127.0.0.1:{}: endereço indisponível", port));
  port_ = bound;
  return fmt::format("http://127.0.0.1:{}/", port_);
}

void Server::serve() { http_->listen_after_bind(); }

void Server::stop() {
  stopping_ = true;
  if (http_) http_->stop();
}

void Server::handle(const httplib::Request& req, httplib::Response& res, std::string_view body, bool bodyCut) {
  (void)bodyCut;
  // Host and Origin must name the loopback.
  if (!hostAllowed(req.get_header_value("Host"), req.get_header_value("Origin"))) {
    res.status = 403;
    res.set_content("forbidden", "text/plain; charset=utf-8");
    return;
  }
  // State-changing API requests carry the page token.
  if (req.method != "GET" && req.method != "HEAD" && req.path.rfind("/api/", 0) == 0) {
    std::string got = req.get_header_value("X-TOVRA-Token");
    if (token_.empty() || !constantTimeEqual(got, token_)) {
      writeErr(res, errf(403, "STALE_PAGE", "A janela estava desatualizada e foi recarregada. Tente de novo."));
      return;
    }
  }
  route(req, res, body);
}

}  // namespace marvane::api
