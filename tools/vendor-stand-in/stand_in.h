// A stand-in for the vendor's HTTPS service, on 127.0.0.1 only, for tests.
//
// It answers from a table of stored bodies (put, publish) and, when serveFolder names one, from
// files under a folder. Any method gets the stored body; unknown paths get 404. Every answer closes
// its connection. A POST to the log endpoint "/v1/logs" is answered 200 and its batch kept (see
// LogBatch). Faults can be set per path, for the next N requests or for all of them, to imitate
// a broken service or network (see Fault). Every request is logged with its headers and body.
//
// One thread of its own serves all connections (asynchronously, so a stalled or endless answer
// does not hold up the others). Every method may be called from any thread; stop() and the
// destructor join the serving thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "keys.h"

namespace vendorsim {

enum class FaultKind {
  kStatus,       // answer with the given status and a short text body
  kSlowBody,     // true headers, a few bytes of the body, a stall, then the rest
  kEndlessBody,  // no Content-Length; the body, then zeros for ever until the client goes away
  kLongerBody,   // the body plus one byte, with a Content-Length that says so
  kShorterBody,  // the body less its last byte, with a Content-Length that says so
  kFlippedByte,  // the body with the byte in its middle inverted, true length
  kRedirect,     // 302 with Location
  kHugeLength,   // a huge Content-Length, then the true body, then the connection closes
  kHold,         // no answer at all until release(), then the usual one
  kGarbage,      // bytes that are not HTTP, then the connection closes
};

struct Fault {
  FaultKind kind = FaultKind::kStatus;
  int code = 500;                      // kStatus
  std::chrono::milliseconds stall{0};  // kSlowBody
  std::string location;                // kRedirect
  uint64_t announcedLength = 0;        // kHugeLength

  static Fault status(int code);
  static Fault slowBody(std::chrono::milliseconds stall);
  static Fault endlessBody();
  static Fault longerBody();
  static Fault shorterBody();
  static Fault flippedByte();
  static Fault redirect(std::string location);
  static Fault hugeLength(uint64_t announced = uint64_t{2} << 30);
  static Fault hold();
  static Fault garbage();
};

// A fault's count meaning "every request from now on".
inline constexpr int kAlways = -1;

struct RequestRecord {
  std::string method;
  std::string target;  // as sent, query included
  std::string path;    // target without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of the first header of that name (case ignored), or "" when absent.
  std::string header(std::string_view name) const;
};

// One POST to the log endpoint "/v1/logs", as received: its body is gunzipped when it says
// "Content-Encoding" "gzip" and checked to be one JSON object.
struct LogBatch {
  std::string contentType;
  std::string contentEncoding;
  bool hasAuthorization = false;
  std::string authorization;
  std::string json;    // the body after gunzip (the raw body when not gzip-encoded)
  bool valid = false;  // gunzipped without error and parsed as a JSON object
  int status = 0;      // the status answered; 0 while none was (garbage, or held and not yet released)
  uint64_t number = 0; // the request's place among all requests to the log endpoint, from 1
};

class StandIn {
 public:
  StandIn(std::string certPem, std::string keyPem);
  explicit StandIn(const TestKeys& keys);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Listens on 127.0.0.1 (port 0 picks a free one) and returns "https://127.0.0.1:<port>".
  marvane::Result<std::string> start(uint16_t port = 0);
  // Closes the listener and every connection and joins the serving thread. Idempotent.
  void stop();
  // The address start() returned; empty before.
  std::string baseUrl() const;

  // Stores (or replaces) the answer for path, e.g. "/atualizacoes/motor.json".
  void put(std::string path, std::string body, std::string contentType = "application/octet-stream");
  void remove(const std::string& path);
  // Paths not stored are read, at request time, from the file root + path; paths with a ".." part
  // are refused with 403 and nothing outside root is served.
  void serveFolder(std::string root);

  // Sets the fault of path (replacing any) for the next `times` requests, or for all with kAlways.
  void fault(std::string path, Fault f, int times = kAlways);
  void clearFault(const std::string& path);

  // Answers every request held by a kHold fault (with what it would have had without the fault).
  void release();

  // The log endpoint answers POST "/v1/logs" with 200 unless a body is stored there or a fault says
  // otherwise; every such request is also kept here, in order. clearRequests clears these too.
  std::vector<LogBatch> logBatches() const;

  std::vector<RequestRecord> requests() const;
  std::vector<RequestRecord> requests(std::string_view path) const;
  void clearRequests();

  // Stores zipBytes at "/pacotes/<manifest name without .json>-<name>.zip" and, at
  // "/atualizacoes/<manifestName>", a package manifest signed with keys whose url is baseUrl() + that
  // path. Call after start(). Returns the manifest's text.
  std::string publish(const TestKeys& keys, std::string_view manifestName, std::string_view kind,
                      std::string_view name, std::string zipBytes);
  // The same for an application update or setup file: the file at
  // "/pacotes/<manifest name without .json>-<version>.bin", the manifest at "/atualizacoes/<manifestName>"
  // signed with kind ("tovra-update" or "tovra-setup"). Returns the manifest's text.
  std::string publishUpdate(const TestKeys& keys, std::string_view manifestName, std::string_view kind,
                            int64_t version, std::string fileBytes);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vendorsim
