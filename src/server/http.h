// One HTTP exchange as the routes see it: a parsed request and the reply they fill in. The transport
// that reads and writes the bytes lives elsewhere (server/transport.h), so the routes and their tests
// need no network and no HTTP library.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hub.h"

namespace marvane::api {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // as sent: path and query
  std::string path;    // the target before '?', percent-decoded
  std::string query;   // the target after '?', raw
  HeaderList headers;
  std::string body;
  // The body did not arrive whole: longer than the route accepts, cut short, or badly framed.
  // A route never acts on such a request.
  bool bodyBroken = false;

  // The first header of that name (letter case ignored), or the empty text.
  std::string header(std::string_view name) const;
  // The first query parameter of that name, percent-decoded ("+" is a blank), or the empty text.
  std::string param(std::string_view name) const;
};

// What a route answers. An event stream is handed to the transport as a subscriber queue: the
// transport writes each document the queue receives and calls `end` when the client goes away.
struct EventStream {
  std::shared_ptr<SubQueue> queue;
  Encoded first;                 // the document written at once
  std::function<void()> end;     // unsubscribes
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string contentType;
  std::string body;
  std::unique_ptr<EventStream> stream;  // set: the reply is an event stream, body unused

  void set(std::string content, std::string type) {
    body = std::move(content);
    contentType = std::move(type);
  }
  void setHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  // The first header of that name (letter case ignored), or the empty text.
  std::string header(std::string_view name) const;
};

// Serves one "bytes=" range of res.body when the Range header asks for it: 206 with Content-Range,
// or 416 when the range lies outside the body. Several ranges or an unreadable header serve the
// whole body. Used for static files only; API replies never honour Range.
void applyRange(std::string_view rangeHeader, Response& res);

// Percent-decodes a path or query component; "+" becomes a blank when plusIsSpace.
std::string percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace marvane::api
