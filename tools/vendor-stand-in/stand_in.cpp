#include "stand_in.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <zlib.h>

#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vendorsim {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

Fault Fault::status(int code) { Fault f; f.kind = FaultKind::kStatus; f.code = code; return f; }
Fault Fault::slowBody(std::chrono::milliseconds stall) { Fault f; f.kind = FaultKind::kSlowBody; f.stall = stall; return f; }
Fault Fault::endlessBody() { Fault f; f.kind = FaultKind::kEndlessBody; return f; }
Fault Fault::longerBody() { Fault f; f.kind = FaultKind::kLongerBody; return f; }
Fault Fault::shorterBody() { Fault f; f.kind = FaultKind::kShorterBody; return f; }
Fault Fault::flippedByte() { Fault f; f.kind = FaultKind::kFlippedByte; return f; }
Fault Fault::redirect(std::string location) {
  Fault f;
  f.kind = FaultKind::kRedirect;
  f.location = std::move(location);
  return f;
}
Fault Fault::hold() { Fault f; f.kind = FaultKind::kHold; return f; }
Fault Fault::garbage() { Fault f; f.kind = FaultKind::kGarbage; return f; }
Fault Fault::hugeLength(uint64_t announced) {
  Fault f;
  f.kind = FaultKind::kHugeLength;
  f.announcedLength = announced;
  return f;
}

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

constexpr size_t kSlowHead = 8;         // body bytes sent before a slow body stalls
constexpr size_t kEndlessPiece = 1 << 16;
constexpr std::string_view kLogPath = "/v1/logs";

// gunzip of a whole body; nothing when it is not a complete gzip stream.
std::optional<std::string> gunzip(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// What one request is answered with.
struct Answer {
  int code = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  std::optional<uint64_t> contentLength;  // defaults to the body's size; none with endless
  std::string location;
  std::chrono::milliseconds stall{0};
  bool hold = false;
  uint64_t batchNumber = 0;  // of a log batch, 0 for other requests
  bool garbage = false;
  bool endless = false;
  bool headOnly = false;
};

std::shared_ptr<const std::string> text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string head(const Answer& a) {
  std::string h = "HTTP/1.1 " + std::to_string(a.code) + " " +
                  std::string(http::obsolete_reason(static_cast<http::status>(a.code))) + "\r\n";
  h += "Content-Type: " + a.contentType + "\r\n";
  if (!a.endless) h += "Content-Length: " + std::to_string(a.contentLength.value_or(a.body->size())) + "\r\n";
  if (!a.location.empty()) h += "Location: " + a.location + "\r\n";
  h += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  return h;
}

bool climbs(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos)
    return true;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string RequestRecord::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) return v;
  return "";
}

struct StandIn::Impl {
  struct Stored {
    std::shared_ptr<const std::string> body;
    std::string contentType;
  };
  struct FaultSlot {
    Fault fault;
    int left = kAlways;
  };

  std::string certPem;
  std::string keyPem;

  mutable std::mutex mu;  // guards routes, faults, log, root and base
  std::map<std::string, Stored, std::less<>> routes;
  std::map<std::string, FaultSlot, std::less<>> faults;
  std::vector<RequestRecord> log;
  std::vector<LogBatch> batches;
  uint64_t batchCount = 0;
  std::vector<std::shared_ptr<asio::steady_timer>> holds;  // requests waiting for release()
  std::string root;
  std::string base;

  // Serving; made by start, undone by stop. The TLS context outlives the I/O context, whose
  // destruction ends the connections still open.
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::thread thread;

  std::optional<Stored> fromFolder(const std::string& path, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path rootPath = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    fs::path file = fs::weakly_canonical(rootPath / path.substr(1), ec);
    if (ec) return std::nullopt;
    std::string r = rootPath.string() + "/";
    if (file.string().rfind(r, 0) != 0 || !fs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string type = file.extension() == ".json" ? "application/json" : "application/octet-stream";
    return Stored{text(ss.str()), type};
  }

  static LogBatch logBatch(const RequestRecord& rec, const std::optional<Fault>& fault) {
    LogBatch b;
    b.contentType = rec.header("Content-Type");
    b.contentEncoding = rec.header("Content-Encoding");
    for (const auto& [k, v] : rec.headers)
      if (sameName(k, "Authorization")) {
        b.hasAuthorization = true;
        b.authorization = v;
        break;
      }
    std::optional<std::string> json = rec.body;
    if (sameName(b.contentEncoding, "gzip")) json = gunzip(rec.body);
    if (json) {
      b.json = std::move(*json);
      auto parsed = nlohmann::json::parse(b.json, nullptr, false);
      b.valid = !parsed.is_discarded() && parsed.is_object();
    }
    b.status = 200;
    if (fault && fault->kind == FaultKind::kStatus) b.status = fault->code;
    if (fault && fault->kind == FaultKind::kRedirect) b.status = 302;
    if (fault && (fault->kind == FaultKind::kGarbage || fault->kind == FaultKind::kHold)) b.status = 0;
    return b;
  }

  // Logs the request and works out its answer, spending one use of the path's fault.
  Answer answer(RequestRecord rec) {
    uint64_t batchNumber = 0;
    std::optional<Stored> stored;
    std::optional<Fault> fault;
    std::string folder;
    {
      std::lock_guard lock(mu);
      if (auto it = routes.find(rec.path); it != routes.end()) stored = it->second;
      if (auto it = faults.find(rec.path); it != faults.end()) {
        fault = it->second.fault;
        if (it->second.left > 0 && --it->second.left == 0) faults.erase(it);
      }
      folder = root;
      if (!stored && rec.path == kLogPath && rec.method == "POST") stored = Stored{text("ok\n"), "text/plain; charset=utf-8"};
      if (rec.path == kLogPath && rec.method == "POST") {
        batches.push_back(logBatch(rec, fault));
        batches.back().number = ++batchCount;
        batchNumber = batchCount;
      }
      log.push_back(rec);
    }
    Answer a;
    a.batchNumber = batchNumber;
    a.headOnly = rec.method == "HEAD";
    if (!stored && !folder.empty()) {
      if (climbs(rec.path)) {
        a.code = 403;
        a.body = text("caminho recusado\n");
        return a;
      }
      stored = fromFolder(rec.path, folder);
    }
    if (fault && fault->kind == FaultKind::kStatus) {
      a.code = fault->code;
      a.body = text("status " + std::to_string(fault->code) + "\n");
      return a;
    }
    if (fault && fault->kind == FaultKind::kRedirect) {
      a.code = 302;
      a.location = fault->location;
      return a;
    }
    if (fault && fault->kind == FaultKind::kGarbage) {
      a.garbage = true;
      return a;
    }
    if (!stored) {
      if (!fault) {
        a.code = 404;
        a.body = text("não encontrado\n");
        return a;
      }
      stored = Stored{text(""), "application/octet-stream"};
    }
    a.contentType = stored->contentType;
    a.body = stored->body;
    if (!fault) return a;
    switch (fault->kind) {
      case FaultKind::kSlowBody: a.stall = fault->stall; break;
      case FaultKind::kEndlessBody: a.endless = true; break;
      case FaultKind::kLongerBody: a.body = text(*a.body + "\x5a"); break;
      case FaultKind::kShorterBody:
        if (!a.body->empty()) a.body = text(a.body->substr(0, a.body->size() - 1));
        break;
      case FaultKind::kFlippedByte:
        if (!a.body->empty()) {
          std::string b = *a.body;
          b[b.size() / 2] = static_cast<char>(~b[b.size() / 2]);
          a.body = text(std::move(b));
        }
        break;
      case FaultKind::kHugeLength: a.contentLength = fault->announcedLength; break;
      case FaultKind::kHold: a.hold = true; break;
      case FaultKind::kStatus:
      case FaultKind::kRedirect:
      case FaultKind::kGarbage: break;
    }
    return a;
  }

  static awaitable<void> closeTls(std::shared_ptr<TlsStream> stream) {
    // close_notify, then wait a little for the client's; a client that never answers is cut off.
    asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(1));
    limit.async_wait([stream](boost::system::error_code ec) {
      if (!ec) {
        boost::system::error_code ignored;
        stream->lowest_layer().close(ignored);
      }
    });
    try {
      co_await stream->async_shutdown(use_awaitable);
    } catch (const std::exception&) {
    }
    limit.cancel();
  }

  awaitable<void> session(tcp::socket socket) {
    auto stream = std::make_shared<TlsStream>(std::move(socket), *tls);
    try {
      co_await stream->async_handshake(asio::ssl::stream_base::server, use_awaitable);
      boost::beast::flat_buffer buffer;
      http::request_parser<http::string_body> parser;
      parser.body_limit(64u << 20);
      co_await http::async_read(*stream, buffer, parser, use_awaitable);
      const auto& req = parser.get();
      RequestRecord rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      rec.path = rec.target.substr(0, rec.target.find('?'));
      for (const auto& field : req) rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      rec.body = req.body();
      Answer a = answer(std::move(rec));
      if (a.hold) {
        auto wait = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                         asio::steady_timer::time_point::max());
        {
          std::lock_guard lock(mu);
          holds.push_back(wait);
        }
        boost::system::error_code ignored;
        co_await wait->async_wait(asio::redirect_error(use_awaitable, ignored));
        std::lock_guard lock(mu);
        for (auto& b : batches)
          if (b.number == a.batchNumber) b.status = a.code;
      }
      if (a.garbage) {
        static const std::string kNotHttp = "isto não é HTTP\r\n\r\n";
        co_await asio::async_write(*stream, asio::buffer(kNotHttp), use_awaitable);
        co_await closeTls(stream);
        co_return;
      }

      std::string first = head(a);
      std::string_view body = a.headOnly ? std::string_view() : std::string_view(*a.body);
      size_t now = a.stall.count() > 0 ? std::min(body.size(), kSlowHead) : body.size();
      // Head and body go out in one gathered write, the body straight from the stored copy.
      const std::array<asio::const_buffer, 2> pieces{asio::buffer(first), asio::buffer(body.data(), now)};
      co_await asio::async_write(*stream, pieces, use_awaitable);
      if (a.stall.count() > 0) {
        asio::steady_timer t(co_await asio::this_coro::executor, a.stall);
        co_await t.async_wait(use_awaitable);
        co_await asio::async_write(*stream, asio::buffer(body.substr(now)), use_awaitable);
      }
      if (a.endless && !a.headOnly) {
        const std::string zeros(kEndlessPiece, '\0');
        for (;;) co_await asio::async_write(*stream, asio::buffer(zeros), use_awaitable);
      }
    } catch (const std::exception&) {
      // The client went away or spoke no TLS or HTTP: nothing to answer.
    }
    co_await closeTls(stream);
  }

  awaitable<void> acceptLoop() {
    for (;;) {
      try {
        tcp::socket socket = co_await acceptor->async_accept(use_awaitable);
        asio::co_spawn(*io, session(std::move(socket)), asio::detached);
      } catch (const std::exception&) {
        if (!acceptor->is_open()) co_return;
      }
    }
  }
};

StandIn::StandIn(std::string certPem, std::string keyPem) : impl_(std::make_unique<Impl>()) {
  impl_->certPem = std::move(certPem);
  impl_->keyPem = std::move(keyPem);
}

StandIn::StandIn(const TestKeys& keys) : StandIn(keys.serverCertPem, keys.serverKeyPem) {}

StandIn::~StandIn() { stop(); }

marvane::Result<std::string> StandIn::start(uint16_t port) {
  Impl& s = *impl_;
  if (s.io) return marvane::fail("o serviço de teste já está no ar");
  boost::system::error_code ec;
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3, ec);
  if (!ec) tls->use_certificate_chain(asio::buffer(s.certPem), ec);
  if (!ec) tls->use_private_key(asio::buffer(s.keyPem), asio::ssl::context::pem, ec);
  if (ec) return marvane::fail("certificado do serviço de teste: " + ec.message());

  auto io = std::make_unique<asio::io_context>(1);
  auto acceptor = std::make_unique<tcp::acceptor>(*io);
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor->open(at.protocol(), ec);
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return marvane::fail("não consegui escutar em 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  std::string base = "https://127.0.0.1:" + std::to_string(acceptor->local_endpoint().port());
  {
    std::lock_guard lock(s.mu);
    s.base = base;
  }
  s.tls = std::move(tls);
  s.io = std::move(io);
  s.acceptor = std::move(acceptor);
  asio::co_spawn(*s.io, s.acceptLoop(), asio::detached);
  s.thread = std::thread([io = s.io.get()] { io->run(); });
  return base;
}

void StandIn::stop() {
  Impl& s = *impl_;
  if (!s.io) return;
  s.io->stop();
  s.thread.join();
  {
    std::lock_guard lock(s.mu);
    s.holds.clear();  // the held timers go with their connections, before the I/O context
  }
  s.acceptor.reset();
  s.io.reset();  // ends the connections still open
  s.tls.reset();
}

std::string StandIn::baseUrl() const {
  std::lock_guard lock(impl_->mu);
  return impl_->base;
}

void StandIn::put(std::string path, std::string body, std::string contentType) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = Impl::Stored{text(std::move(body)), std::move(contentType)};
}

void StandIn::remove(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.erase(path);
}

void StandIn::serveFolder(std::string root) {
  std::lock_guard lock(impl_->mu);
  impl_->root = std::move(root);
}

void StandIn::fault(std::string path, Fault f, int times) {
  std::lock_guard lock(impl_->mu);
  if (times == 0) {
    impl_->faults.erase(path);
    return;
  }
  impl_->faults[std::move(path)] = Impl::FaultSlot{std::move(f), times < 0 ? kAlways : times};
}

void StandIn::clearFault(const std::string& path) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.erase(path);
}

std::vector<RequestRecord> StandIn::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<RequestRecord> StandIn::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RequestRecord> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

void StandIn::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
  impl_->batches.clear();
}

std::vector<LogBatch> StandIn::logBatches() const {
  std::lock_guard lock(impl_->mu);
  return impl_->batches;
}

void StandIn::release() {
  std::vector<std::shared_ptr<asio::steady_timer>> held;
  {
    std::lock_guard lock(impl_->mu);
    held.swap(impl_->holds);
  }
  if (!impl_->io) return;
  // Timers belong to the serving thread: cancel them there.
  for (auto& t : held) asio::post(*impl_->io, [t] { t->cancel(); });
}

namespace {
std::string stem(std::string_view manifestName) {
  std::string s(manifestName);
  if (s.size() >= 5 && s.ends_with(".json")) s.resize(s.size() - 5);
  return s;
}
}  // namespace

std::string StandIn::publish(const TestKeys& keys, std::string_view manifestName, std::string_view kind,
                             std::string_view name, std::string zipBytes) {
  std::string path = "/pacotes/" + stem(manifestName) + "-" + std::string(name) + ".zip";
  std::string manifest = signedManifest(keys, kind, name, sha256Hex(zipBytes), static_cast<int64_t>(zipBytes.size()),
                                        baseUrl() + path);
  put(path, std::move(zipBytes), "application/zip");
  put("/atualizacoes/" + std::string(manifestName), manifest, "application/json");
  return manifest;
}

std::string StandIn::publishUpdate(const TestKeys& keys, std::string_view manifestName, std::string_view kind,
                                   int64_t version, std::string fileBytes) {
  std::string path = "/pacotes/" + stem(manifestName) + "-" + std::to_string(version) + ".bin";
  std::string manifest = signedUpdateManifest(keys, kind, version, sha256Hex(fileBytes),
                                              static_cast<int64_t>(fileBytes.size()), baseUrl() + path);
  put(path, std::move(fileBytes), "application/octet-stream");
  put("/atualizacoes/" + std::string(manifestName), manifest, "application/json");
  return manifest;
}

}  // namespace vendorsim
