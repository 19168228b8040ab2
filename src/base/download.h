// A file downloaded to disk with its size and SHA-256 checked while it streams: the shared core of
// package installs and application updates, which each turn the outcome into their own messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace marvane {

enum class DownloadFault {
  kNone,
  kTransport,  // the request failed before any of the body arrived
  kStatus,     // an answer other than 200 (status holds it)
  kCreate,     // the target could not be created
  kTooBig,     // more bytes than announced (stopped at the chunk that crossed)
  kWrite,      // writing a chunk failed
  kRead,       // the body stopped with an error part way
  kClose,      // closing the file failed
  kMismatch,   // the byte count or the digest differs from the announced ones
  kStopped,    // cancelled through the stop token
};

struct DownloadOutcome {
  DownloadFault fault = DownloadFault::kNone;
  int status = 0;      // the HTTP status, when one arrived
  std::string detail;  // the underlying error's text
  explicit operator bool() const { return fault == DownloadFault::kNone; }
};

// GETs url into path (created or truncated with mode), in chunks of 256 KiB: each chunk is counted
// (past size the download stops), hashed and written; progress receives whole percentages when they
// change. The file is left as it is on failure (the caller removes it).
DownloadOutcome downloadChecked(const std::string& url, std::chrono::milliseconds timeout, const std::string& path,
                                unsigned mode, std::uint64_t size, std::string_view sha256hex,
                                const std::function<void(int)>& progress, std::stop_token stop = {});

}  // namespace marvane
