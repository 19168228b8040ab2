// The local pipe between the application and the engine: a Unix stream socket named after the
// endpoint, in the per-user runtime folder (\\.\pipe\NAME on Windows).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"

namespace marvane::platform {

// One open pipe connection: a byte stream.
class PipeConn {
 public:
  static constexpr std::chrono::milliseconds kWriteTimeout{5000};

  virtual ~PipeConn() = default;
  // Reads exactly n bytes; an error at end of stream or on failure.
  virtual Status readFull(char* buf, size_t n) = 0;
  // Writes all bytes with one write call where the system allows. A peer that stops reading cannot
  // hold the writer: when the bytes are not all taken within the write time-out, the call fails and
  // the connection is closed (part of a message may have gone out, so the stream is of no further use).
  virtual Status writeAll(const char* buf, size_t n) = 0;
  // Changes the write time-out (kWriteTimeout unless set); stand-ins that never block ignore it.
  virtual void setWriteTimeout(std::chrono::milliseconds timeout) { (void)timeout; }
  // Closes the connection; a blocked read returns with an error. Safe to call more than once.
  virtual void close() = 0;
};

// The socket path of an endpoint: a bare name or \\.\pipe\NAME lives in the runtime folder; an
// absolute path is used as it is.
std::string pipePath(const std::string& name);

// One attempt to open the pipe, waiting at most `wait` for the server.
Result<std::unique_ptr<PipeConn>> openPipe(const std::string& name, std::chrono::milliseconds wait);

// A pipe server (the engine's side, and test stand-ins).
class PipeListener {
 public:
  virtual ~PipeListener() = default;
  // Waits for the next client; an error once closed.
  virtual Result<std::unique_ptr<PipeConn>> accept() = 0;
  virtual void close() = 0;
};

// Creates the socket (mode 0600), replacing a stale one.
Result<std::unique_ptr<PipeListener>> listenPipe(const std::string& name);

// A connected pair of pipe ends in this process (tests and benchmarks).
std::pair<std::unique_ptr<PipeConn>, std::unique_ptr<PipeConn>> pipePair();

}  // namespace marvane::platform
