// The HTTP/1.1 transport of the local API: one I/O thread serves every connection and every event
// stream without blocking; requests that may wait (engine calls, file reads) run on a bounded pool
// of workers, so a slow or hostile client can never hold a thread. Every limit is ours to set.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "server/http.h"

namespace marvane::api {

struct TransportLimits {
  size_t maxConnections = 512;  // beyond it the oldest idle connection is closed first
  size_t headerBytes = 16384;   // request line and header fields together
  size_t headerCount = 100;
  size_t targetBytes = 4096;
  std::chrono::milliseconds requestDeadline{5000};  // the whole request, header and body
  std::chrono::milliseconds idleTimeout{30000};     // keep-alive wait for the next request
  std::chrono::milliseconds writeDeadline{15000};   // one reply, or one event-stream message
  std::chrono::milliseconds pingEvery{20000};       // an idle event stream gets ": ping"
  int backlog = 1024;
  size_t workers = 16;
  size_t queuedRequests = 512;  // waiting for a worker; beyond it 503
};

class Session;

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // The body size the request's route accepts, asked once its header arrived. A longer body is not
  // read: the request is handled with bodyBroken set and the connection closed afterwards.
  virtual size_t bodyLimit(const Request& req) const = 0;
  // True when the request is answered without waiting, so it runs on the I/O thread itself.
  virtual bool quick(const Request& req) const = 0;
  virtual void handle(const Request& req, Response& res) = 0;
};

class Transport {
 public:
  Transport(RequestHandler& handler, TransportLimits limits);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Opens the listener (port 0 = any free port); returns the bound port.
  Result<int> listen(const std::string& address, int port);
  // Serves on the calling thread until stop.
  void run();
  // Closes the listener and every connection and ends run; callable from any thread. The transport
  // may be destroyed only once run has returned (or was never called).
  void stop();

  // Open connections (event streams included); read on any thread, for tests and diagnostics.
  size_t connections() const;

 private:
  friend class Session;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marvane::api
