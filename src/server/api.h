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

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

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

class Server {
 public:
  Server(Hub& hub, Backend& backend);
  ~Server();

  const FileTree* web = nullptr;
  std::string diagDir;
  std::string diagInfo;
  std::function<Status()> updateCheck;  // absent in demo mode
  std::function<Status()> updateApply;
  std::string lookupBase;  // the lookup base URL
  std::chrono::milliseconds pingEvery{20000};  // idle event streams get ": ping" this often

  // Opens the listener on 127.0.0.1:port (0 = any free port); returns the interface URL.
  Result<std::string> listen(int port);
  // Serves on the listener until Stop; call on its own thread.
  void serve();
  void stop();
  int port() const { return port_; }
  // The page token, created on first use.
  const std::string& token();

  // Exposed for tests: one request through the gate and the routes.
  void handle(const httplib::Request& req, httplib::Response& res, std::string_view body, bool bodyCut);

 private:
  class Http;
  void route(const httplib::Request& req, httplib::Response& res, std::string_view body);
  void events(const httplib::Request& req, httplib::Response& res);
  void diagnostics(httplib::Response& res);
  void staticFile(const httplib::Request& req, httplib::Response& res);
  bool profileRoutes(const std::string& path, const httplib::Request& req, httplib::Response& res,
                     std::string_view body);

  Hub& hub_;
  Backend& backend_;
  ProfileEditor* editor_;
  std::unique_ptr<Http> http_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::string token_;
  bool tokenMade_ = false;
};

// Resolves a PlayStation Network online ID into an account ID through the lookup service.
Result<std::string> lookupAccount(std::string_view base, std::string_view onlineId);

// Body limits of the routes.
inline constexpr size_t kActionBodyLimit = 65536;
inline constexpr size_t kProfileSaveLimit = 262144;
inline constexpr size_t kLookupBodyLimit = 4096;

}  // namespace marvane::api
