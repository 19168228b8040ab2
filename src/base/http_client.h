// Outgoing HTTP(S) requests with a whole-exchange time-out and a cap on what is read.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace marvane {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{30000};
  size_t maxBytes = 1 << 20;  // read at most this much of the reply body
  // When set, the body is handed over piece by piece instead of kept (maxBytes does not apply);
  // returning false stops the transfer, which then ends with an error.
  std::function<bool(std::string_view)> onBody;
  // A stop request ends the exchange within about a second, also while nothing arrives.
  std::stop_token stop;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // at most maxBytes
};

// A transport failure is an error; any HTTP status is a response. Redirects are not followed.
// HTTPS trusts the system's authorities; a test may name another authority's certificate file in
// the environment variable MARVANE_TEST_CA (never set outside tests).
Result<HttpResponse> httpRequest(const HttpRequest& req);

}  // namespace marvane
