// The event stream, the diagnostics report and the static files.
#include <chrono>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/files.h"
#include "server/api.h"
#include "server/reply.h"

namespace marvane::api {

void Server::events(Response& res) {
  // Subscribe first, so that no update between here and the first message is lost. The transport
  // writes the documents as they come, pings an idle stream and unsubscribes when the client leaves.
  auto stream = std::make_unique<EventStream>();
  stream->queue = hub_.subscribe();
  stream->first = hub_.encoded();
  stream->end = [this, q = stream->queue] { hub_.unsubscribe(q); };
  res.status = 200;
  res.contentType = "text/event-stream";
  res.setHeader("Cache-Control", "no-store");
  res.stream = std::move(stream);
}

void Server::diagnostics(Response& res) {
  std::string doc = hub_.json();  // read without Touch: the report does not count as a visit
  std::string body = fmt::format("TOVRA diagnóstico\nsistema: {}/{}\n{}\n\n== estado ==\n{}\n", "linux",
#if defined(__x86_64__)
                                 "amd64",
#elif defined(__aarch64__)
                                 "arm64",
#else
                                 "unknown",
#endif
                                 diagInfo, doc);
  for (const char* name : {"tovra.log", "engine.log"}) {
    body += fmt::format("\n== {} (final) ==\n", name);
    auto content = platform::readFile(platform::joinPath(diagDir, name));
    if (!content) {
      body += fmt::format("(sem arquivo: {})\n", content.error().text());
      continue;
    }
    constexpr size_t kTail = 24000;
    std::string_view v = *content;
    if (v.size() > kTail) v = v.substr(v.size() - kTail);
    body += v;
  }
  res.status = 200;
  res.setHeader("Cache-Control", "no-store");
  res.set(std::move(body), "text/plain; charset=utf-8");
}

namespace {

std::string contentType(std::string_view path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},           {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},               {".png", "image/png"},
      {".webp", "image/webp"},                 {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},                  {".woff2", "font/woff2"},
      {".woff", "font/woff"},                  {".txt", "text/plain; charset=utf-8"},
  };
  for (auto [ext, type] : types)
    if (hasSuffix(path, ext)) return type;
  return "application/octet-stream";
}

// Resolves "." and ".." segments; the result never climbs above the root.
std::string cleanPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto s : parts) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

}  // namespace

void Server::staticFile(const Request& req, Response& res) {
  if (req.path == "/" || req.path == "/index.html") {
    auto page = web ? web->read("index.html") : std::nullopt;
    res.status = 200;
    if (!page) {
      res.set(
          "<!doctype html><meta charset=utf-8><title>TOVRA</title><p>Interface ainda não incluída neste build. A "
          "API está em /api/state.",
          "text/html; charset=utf-8");
      return;
    }
    std::string html(*page);
    if (auto at = html.find("<head>"); at != std::string::npos)
      html.replace(at, 6, "<head><script>window.__TOVRA_TOKEN__=\"" + token_ + "\";</script>");
    res.setHeader("Cache-Control", "no-store");
    res.set(std::move(html), "text/html; charset=utf-8");
    return;
  }
  res.setHeader("Cache-Control", "no-cache");
  std::string rel = cleanPath(req.path);
  auto file = (web && !rel.empty() && req.path.back() != '/') ? web->read(rel) : std::nullopt;
  if (!file) {
    res.status = 404;
    res.set("404 page not found\n", "text/plain; charset=utf-8");
    return;
  }
  res.set(std::string(*file), contentType(rel));
  // Static files honour byte ranges (media seeking); API replies never do.
  applyRange(req.header("Range"), res);
}

}  // namespace marvane::api
