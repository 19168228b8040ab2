// The local HTTP API: the state document, its event stream, the user's actions, the diagnostics
// report, the profile editor and the embedded web page, on the IPv4 loopback address only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/backend.h"
#include "core/hub.h"
#include "server/http.h"
#include "server/transport.h"

namespace marvane::api {

// A read-only tree of web files, addressed by paths like "index.html" or "img/x.webp".
class FileTree {
 public:
  virtual ~FileTree() = default;
  virtual std::optional<std::string_view> read(std::string_view path) const = 0;
};

// The web files built into the executable (the folder "web").
class EmbeddedWeb : public FileTree {
 public:
  std::optional<std::string_view> read(std::string_view path) const override;
};

class Server : public RequestHandler {
 public:
  Server(Hub& hub, Backend& backend, TransportLimits limits = {});
  ~Server() override;

  const FileTree* web = nullptr;
  std::string diagDir;
  std::string diagInfo;
  std::function<Status()> updateCheck;  // absent in demo mode
  std::function<Status()> updateApply;
  std::string lookupBase;  // the lookup base URL

  // Opens the listener on 127.0.0.1:port (0 = any free port); returns the interface URL.
  Result<std::string> listen(int port);
  // Serves on the listener until stop; call on its own thread, which becomes the I/O thread.
  void serve();
  // Ends serve; the server may be destroyed once serve has returned.
  void stop();
  int port() const { return port_; }
  // The page token, created on first use.
  const std::string& token();
  size_t connections() const { return transport_.connections(); }

  // One request through the gate and the routes; the transport calls it, tests may too.
  void handle(const Request& req, Response& res) override;
  size_t bodyLimit(const Request& req) const override;
  bool quick(const Request& req) const override;

 private:
  void route(const Request& req, Response& res);
  void events(Response& res);
  void diagnostics(Response& res);
  void staticFile(const Request& req, Response& res);
  bool profileRoutes(const std::string& path, const Request& req, Response& res);
  bool gatePasses(const Request& req) const;
  bool tokenPasses(const Request& req) const;

  Hub& hub_;
  Backend& backend_;
  ProfileEditor* editor_;
  int port_ = 0;
  std::string token_;
  Transport transport_;  // last: it calls back into the members above
};

// Resolves a PlayStation Network online ID into an account ID through the lookup service.
Result<std::string> lookupAccount(std::string_view base, std::string_view onlineId);

// Body limits of the routes.
inline constexpr size_t kActionBodyLimit = 65536;
inline constexpr size_t kProfileSaveLimit = 262144;
inline constexpr size_t kLookupBodyLimit = 4096;

}  // namespace marvane::api
