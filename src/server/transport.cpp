#include "server/transport.h"

#include <atomic>
#include <deque>
#include <list>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "server/worker_pool.h"

namespace marvane::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

namespace {

// Room for a whole header block plus one read of body bytes.
constexpr size_t kReadBuffer = 65536;

// Bytes queued for one event stream: small texts owned here and documents shared with the hub and
// every other stream, written together by one gathering write, so a document is never copied.
class Outgoing {
 public:
  void text(std::string s) {
    texts_.push_back(std::move(s));  // a deque never moves its elements
    bufs_.push_back(boost::asio::buffer(texts_.back()));
  }
  // One "data:" message as one chunk of the chunked body.
  void message(const Encoded& doc) {
    text(fmt::format("{:x}\r\ndata: ", doc->size() + 8));
    docs_.push_back(doc);
    bufs_.push_back(boost::asio::buffer(*doc));
    text("\n\n\r\n");
  }
  void chunk(std::string_view data) { text(fmt::format("{:x}\r\n{}\r\n", data.size(), data)); }
  bool empty() const { return bufs_.empty(); }
  const std::vector<boost::asio::const_buffer>& buffers() const { return bufs_; }
  // Drops the first n bytes (those the socket has taken).
  void consume(size_t n) {
    size_t whole = 0;
    while (whole < bufs_.size() && n >= bufs_[whole].size()) n -= bufs_[whole++].size();
    bufs_.erase(bufs_.begin(), bufs_.begin() + static_cast<std::ptrdiff_t>(whole));
    if (!bufs_.empty()) bufs_.front() += n;
  }
  void clear() {
    texts_.clear();
    docs_.clear();
    bufs_.clear();
  }
  void swap(Outgoing& o) noexcept {
    texts_.swap(o.texts_);
    docs_.swap(o.docs_);
    bufs_.swap(o.bufs_);
  }

 private:
  std::deque<std::string> texts_;
  std::vector<Encoded> docs_;
  std::vector<boost::asio::const_buffer> bufs_;
};

}  // namespace

class Session;

struct Transport::Impl {
  Impl(RequestHandler& h, TransportLimits l)
      : handler(h), limits(l), ioc(std::make_shared<asio::io_context>(1)), acceptor(*ioc), retry(*ioc),
        pool(l.workers, l.queuedRequests) {}

  void accept();
  void admit(tcp::socket sock);
  void closeAll();

  RequestHandler& handler;
  const TransportLimits limits;
  // Shared with the event-stream notifiers, which may fire from a publishing thread at any time.
  std::shared_ptr<asio::io_context> ioc;
  tcp::acceptor acceptor;
  asio::steady_timer retry;  // pause after a failed accept (out of descriptors)
  WorkerPool pool;
  // Every open connection, oldest first; touched on the I/O thread only.
  std::list<std::shared_ptr<Session>> sessions;
  std::atomic<size_t> open{0};
  bool stopping = false;
};

// One connection: reads requests one after another, answers each, or turns into an event stream.
class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Phase { Idle, Reading, Handling, Writing, Streaming, Closed };

  Session(Transport::Impl& srv, tcp::socket sock)
      : srv_(srv), sock_(std::move(sock)), buf_(kReadBuffer), timer_(*srv.ioc), ping_(*srv.ioc) {}

  void start(std::list<std::shared_ptr<Session>>::iterator self) {
    self_ = self;
    ErrorCode ec;
    sock_.set_option(tcp::no_delay(true), ec);  // replies leave at once, never held for an ACK
    waitRequest();
  }

  Phase phase() const { return phase_; }
  Clock::time_point since() const { return since_; }

  // Closing at shutdown: an event stream between two writes is ended properly first (the last,
  // empty chunk), so the page sees the stream end rather than a broken body; it reconnects either way.
  void finish() {
    if (phase_ == Phase::Streaming && !writing_ && pending_.empty()) {
      ErrorCode ec;
      sock_.non_blocking(true, ec);
      if (!ec) sock_.write_some(asio::buffer(std::string_view("0\r\n\r\n")), ec);
    }
    close();
  }

  void close() {
    if (phase_ == Phase::Closed) return;
    enter(Phase::Closed);
    ++timerGen_;
    timer_.cancel();
    ping_.cancel();
    ErrorCode ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    if (stream_) {
      stream_->queue->onOffer(nullptr);
      if (stream_->end) stream_->end();
    }
    auto keep = shared_from_this();  // the list holds the last reference
    srv_.sessions.erase(self_);
    srv_.open.fetch_sub(1);
  }

 private:
  void enter(Phase p) {
    phase_ = p;
    since_ = Clock::now();
  }

  // One timer per connection: each arming supersedes the previous one.
  void arm(std::chrono::milliseconds after) {
    uint64_t gen = ++timerGen_;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), gen](ErrorCode ec) {
      if (ec || gen != self->timerGen_) return;
      self->timedOut();
    });
  }
  void disarm() {
    ++timerGen_;
    timer_.cancel();
  }

  void timedOut() {
    if (phase_ == Phase::Reading && headerDone_) {
      // The body is late: the reads are cancelled and the request is answered as broken.
      late_ = true;
      ErrorCode ec;
      sock_.cancel(ec);
      return;
    }
    if (phase_ != Phase::Handling) close();
  }

  // Waits for the first byte of the next request (or uses bytes already buffered).
  void waitRequest() {
    enter(Phase::Idle);
    if (buf_.size() > 0) return readHeader();
    arm(srv_.limits.idleTimeout);
    sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](ErrorCode ec) {
      if (self->phase_ != Phase::Idle) return;
      if (ec) return self->close();
      self->readHeader();
    });
  }

  void readHeader() {
    enter(Phase::Reading);
    headerDone_ = false;
    late_ = false;
    req_ = Request{};
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(srv_.limits.headerBytes));
    arm(srv_.limits.requestDeadline);
    http::async_read_header(sock_, buf_, *parser_, [self = shared_from_this()](ErrorCode ec, size_t) {
      self->onHeader(ec);
    });
  }

  void onHeader(ErrorCode ec) {
    if (phase_ != Phase::Reading) return;
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return reject(431, "Request Header Fields Too Large");
      if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
          ec.category() != make_error_code(http::error::bad_target).category())
        return close();  // the client went away or never finished its header
      return reject(400, "Bad Request");
    }
    headerDone_ = true;
    const auto& h = parser_->get();
    if (h.target().size() > srv_.limits.targetBytes) return reject(414, "URI Too Long");
    size_t count = 0;
    for (const auto& f : h) {
      if (++count > srv_.limits.headerCount) return reject(431, "Request Header Fields Too Large");
      req_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    req_.method = std::string(h.method_string());
    req_.target = std::string(h.target());
    std::string_view target = req_.target;
    size_t q = target.find('?');
    req_.path = percentDecode(target.substr(0, q), false);
    if (q != std::string_view::npos) req_.query = std::string(target.substr(q + 1));
    keepAlive_ = h.keep_alive();

    if (parser_->is_done()) return dispatch();
    const size_t limit = srv_.handler.bodyLimit(req_);
    if (auto len = parser_->content_length(); len && *len > limit) {
      req_.bodyBroken = true;  // not read at all
      keepAlive_ = false;
      return dispatch();
    }
    parser_->body_limit(limit);
    if (beast::iequals(req_.header("Expect"), "100-continue")) {
      continueMsg_ = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(sock_, asio::buffer(continueMsg_), [self = shared_from_this()](ErrorCode ec, size_t) {
        if (self->phase_ != Phase::Reading) return;
        if (ec) return self->close();
        self->readBody();
      });
      return;
    }
    readBody();
  }

  void readBody() {
    http::async_read(sock_, buf_, *parser_, [self = shared_from_this()](ErrorCode ec, size_t) { self->onBody(ec); });
  }

  void onBody(ErrorCode ec) {
    if (phase_ != Phase::Reading) return;
    if (ec) {
      // Too long, cut short, aborted or badly framed: the route answers 400 and does nothing.
      req_.bodyBroken = true;
      keepAlive_ = false;
    } else {
      req_.body = std::move(parser_->get().body());
    }
    dispatch();
  }

  void dispatch() {
    disarm();
    enter(Phase::Handling);
    parser_.reset();
    if (srv_.handler.quick(req_)) {
      Response res;
      srv_.handler.handle(req_, res);
      return reply(std::move(res));
    }
    auto self = shared_from_this();
    bool queued = srv_.pool.submit([self] {
      auto res = std::make_shared<Response>();
      self->srv_.handler.handle(self->req_, *res);
      asio::post(*self->srv_.ioc, [self, res] { self->reply(std::move(*res)); });
    });
    if (!queued) {
      Response res;
      res.status = 503;
      res.set("{\"error\":{\"code\":\"BUSY\",\"message\":\"Servidor ocupado. Tente de novo.\"}}\n",
              "application/json; charset=utf-8");
      keepAlive_ = false;
      reply(std::move(res));
    }
  }

  void reject(int status, const char* reason) {
    Response res;
    res.status = status;
    res.set(std::string(reason) + "\n", "text/plain; charset=utf-8");
    keepAlive_ = false;
    enter(Phase::Handling);
    reply(std::move(res));
  }

  void reply(Response res) {
    if (phase_ != Phase::Handling) return;  // closed while a worker was busy
    if (res.stream) return startStream(std::move(res));
    auto msg = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(res.status), 11);
    if (!res.contentType.empty()) msg->set(http::field::content_type, res.contentType);
    for (auto& [k, v] : res.headers) msg->insert(k, v);
    msg->keep_alive(keepAlive_);
    if (req_.method == "HEAD") {
      msg->content_length(res.body.size());
    } else {
      msg->body() = std::move(res.body);
      msg->prepare_payload();
    }
    enter(Phase::Writing);
    arm(srv_.limits.writeDeadline);
    http::async_write(sock_, *msg, [self = shared_from_this(), msg](ErrorCode ec, size_t) {
      if (self->phase_ != Phase::Writing) return;
      if (ec || !self->keepAlive_) return self->close();
      self->waitRequest();
    });
  }

  // The reply becomes an endless chunked body of "data:" messages.
  void startStream(Response res) {
    enter(Phase::Streaming);
    stream_ = std::move(res.stream);
    std::string head = fmt::format("HTTP/1.1 {} OK\r\nContent-Type: {}\r\n", res.status, res.contentType);
    for (auto& [k, v] : res.headers) head += fmt::format("{}: {}\r\n", k, v);
    head += "Transfer-Encoding: chunked\r\n\r\n";
    pending_.text(std::move(head));
    if (stream_->first) pending_.message(stream_->first);
    // A document published from now on schedules one drain on the I/O thread.
    std::weak_ptr<Session> weak = weak_from_this();
    std::weak_ptr<asio::io_context> ioc = srv_.ioc;
    auto flag = notified_;
    stream_->queue->onOffer([weak, ioc, flag] {
      if (flag->exchange(true)) return;
      if (auto io = ioc.lock()) asio::post(*io, [weak] {
          if (auto s = weak.lock()) s->drain();
        });
    });
    // Event-stream clients send nothing more: any byte or the end of the connection closes it.
    sock_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](ErrorCode, size_t) { self->close(); });
    schedulePing();
    drain();
  }

  void drain() {
    notified_->store(false);
    if (phase_ != Phase::Streaming || writing_) return;
    while (Encoded doc = stream_->queue->tryTake()) pending_.message(doc);
    if (pending_.empty()) return;
    out_.swap(pending_);
    pending_.clear();
    // A client that keeps up takes the bytes at once: they are written without waiting, and only
    // what a backed-up client leaves goes through an asynchronous write. So a stream is between two
    // messages whenever no write is in flight (what the shutdown relies on).
    ErrorCode ec;
    sock_.non_blocking(true, ec);
    if (!ec) out_.consume(sock_.write_some(out_.buffers(), ec));
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return close();
    if (out_.empty()) {
      out_.clear();
      return;
    }
    writing_ = true;
    arm(srv_.limits.writeDeadline);
    asio::async_write(sock_, out_.buffers(), [self = shared_from_this()](ErrorCode ec, size_t) {
      self->writing_ = false;
      if (self->phase_ != Phase::Streaming) return;
      if (ec) return self->close();
      self->disarm();
      self->out_.clear();
      self->drain();
    });
  }

  void schedulePing() {
    ping_.expires_after(srv_.limits.pingEvery);
    ping_.async_wait([self = shared_from_this()](ErrorCode ec) {
      if (ec || self->phase_ != Phase::Streaming) return;
      if (!self->writing_ && self->pending_.empty()) self->pending_.chunk(": ping\n\n");
      self->drain();
      self->schedulePing();
    });
  }

  Transport::Impl& srv_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
  asio::steady_timer timer_;
  asio::steady_timer ping_;
  uint64_t timerGen_ = 0;
  Phase phase_ = Phase::Idle;
  Clock::time_point since_ = Clock::now();
  std::list<std::shared_ptr<Session>>::iterator self_;

  std::optional<http::request_parser<http::string_body>> parser_;
  Request req_;
  bool headerDone_ = false;
  bool late_ = false;
  bool keepAlive_ = false;
  std::string continueMsg_;

  std::unique_ptr<EventStream> stream_;
  std::shared_ptr<std::atomic<bool>> notified_ = std::make_shared<std::atomic<bool>>(false);
  bool writing_ = false;
  Outgoing pending_, out_;
  char sink_[64];
};

void Transport::Impl::accept() {
  // Handlers of the listener capture the transport itself: they only ever run inside run(), which
  // returns before the transport is destroyed.
  acceptor.async_accept([self = this](ErrorCode ec, tcp::socket sock) {
    if (self->stopping) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      // Out of descriptors or memory: pause briefly instead of spinning.
      self->retry.expires_after(std::chrono::milliseconds(50));
      self->retry.async_wait([self](ErrorCode e) {
        if (!e) self->accept();
      });
      return;
    }
    self->admit(std::move(sock));
    self->accept();
  });
}

void Transport::Impl::admit(tcp::socket sock) {
  if (sessions.size() >= limits.maxConnections) {
    // Make room: the connection idle the longest, else the one slowest to send its request.
    // Event streams and requests being answered are never dropped for a newcomer.
    Session* victim = nullptr;
    for (Session::Phase want : {Session::Phase::Idle, Session::Phase::Reading}) {
      for (auto& s : sessions)
        if (s->phase() == want && (!victim || s->since() < victim->since())) victim = s.get();
      if (victim) break;
    }
    if (!victim) {
      ErrorCode ec;
      sock.close(ec);
      return;
    }
    victim->close();
  }
  auto s = std::make_shared<Session>(*this, std::move(sock));
  sessions.push_back(s);
  open.fetch_add(1);
  s->start(std::prev(sessions.end()));
}

void Transport::Impl::closeAll() {
  stopping = true;
  ErrorCode ec;
  acceptor.close(ec);
  retry.cancel();
  while (!sessions.empty()) sessions.front()->finish();
}

Transport::Transport(RequestHandler& handler, TransportLimits limits)
    : impl_(std::make_unique<Impl>(handler, limits)) {}

Transport::~Transport() {
  // run() has returned by now (or never ran): what is left is closed from here, so no event stream
  // stays subscribed to the hub.
  impl_->pool.shutdown();
  impl_->closeAll();
}

Result<int> Transport::listen(const std::string& address, int port) {
  ErrorCode ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return fail(fmt::format("listen tcp {}:{}: {}", address, port, ec.message()));
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  auto& a = impl_->acceptor;
  if (a.is_open()) a.close(ec);
  a.open(ep.protocol(), ec);
  // Address reuse for quick restarts, never port sharing: a taken port must fail to bind.
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(impl_->limits.backlog, ec);
  if (ec) {
    ErrorCode ignored;
    a.close(ignored);
    return fail(fmt::format("listen tcp {}:{}: {}", address, port, ec.message()));
  }
  return static_cast<int>(a.local_endpoint().port());
}

void Transport::run() {
  impl_->accept();
  impl_->ioc->run();
}

void Transport::stop() {
  Impl* impl = impl_.get();
  asio::post(*impl->ioc, [impl] {
    impl->closeAll();
    impl->ioc->stop();
  });
}

size_t Transport::connections() const { return impl_->open.load(); }

}  // namespace marvane::api
