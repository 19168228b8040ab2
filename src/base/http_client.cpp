#include "base/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace marvane {
namespace {

struct Sink {
  std::string* body;
  size_t max;
  const std::function<bool(std::string_view)>* stream;
  bool capped = false;
  bool stopped = false;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (*s->stream) {
    if ((*s->stream)(std::string_view(data, len))) return len;
    s->stopped = true;
    return 0;
  }
  size_t room = s->max - s->body->size();
  if (len > room) {
    s->body->append(data, room);
    s->capped = true;
    return 0;  // stop reading: the cap is reached
  }
  s->body->append(data, len);
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

}  // namespace

Result<HttpResponse> httpRequest(const HttpRequest& req) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  if (!c) return fail("curl: init failed");
  HttpResponse resp;
  Sink sink{&resp.body, req.maxBytes, &req.onBody};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (const char* ca = std::getenv("MARVANE_TEST_CA"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  if (req.stop.stop_possible()) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &req.stop);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  // Streamed bodies are large (packages): fewer, bigger pieces.
  if (req.onBody) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else if (req.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  if (sink.stopped) return fail(req.method + " " + req.url + ": stopped by the receiver");
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.capped)) {
    std::string what = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return fail(req.method + " " + req.url + ": " + what);
  }
  resp.status = static_cast<int>(status);
  return resp;
}

}  // namespace marvane
