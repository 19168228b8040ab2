// The local server as a hostile or clumsy local process meets it: raw bytes on raw sockets.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "server/api_fixture.h"

using namespace marvane;
using namespace apitest;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
constexpr int kSendFlags = 0;  // Winsock raises no signal on a closed peer
constexpr int kShutWrite = SD_SEND;
inline int closeSocket(Socket s) { return ::closesocket(s); }
inline int pollSockets(WSAPOLLFD* p, unsigned n, int ms) { return ::WSAPoll(p, n, ms); }
using PollFd = WSAPOLLFD;
void setReceiveTimeout(Socket s, std::chrono::seconds t) {
  DWORD ms = static_cast<DWORD>(std::chrono::milliseconds(t).count());
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
// Winsock serves a process only after WSAStartup.
void startSockets() {
  static const bool started = [] {
    WSADATA d;
    return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)started;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
inline int closeSocket(Socket s) { return ::close(s); }
inline int pollSockets(pollfd* p, nfds_t n, int ms) { return ::poll(p, n, ms); }
using PollFd = pollfd;
void setReceiveTimeout(Socket s, std::chrono::seconds t) {
  timeval tv{static_cast<time_t>(t.count()), 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}
void startSockets() {}
#endif

// A blocking loopback connection with a receive time-out, so that no test can hang.
class Conn {
 public:
  explicit Conn(int port) {
    startSockets();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    setReceiveTimeout(fd_, std::chrono::seconds(5));
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { close(); }
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, kNoSocket)), ok_(o.ok_) {}

  bool ok() const { return ok_; }
  bool send(std::string_view bytes) const {
    return ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), kSendFlags) == static_cast<int>(bytes.size());
  }
  void shutdownWrite() const { ::shutdown(fd_, kShutWrite); }
  void close() {
    if (fd_ != kNoSocket) closeSocket(fd_);
    fd_ = kNoSocket;
  }
  // Reads until the peer closes, the time-out passes, or `until` appears.
  std::string read(std::string_view until = {}) const {
    std::string got;
    char buf[8192];
    for (;;) {
      int n = static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (!until.empty() && got.find(until) != std::string::npos) break;
    }
    return got;
  }
  // Whether the server has closed the connection (waits up to `wait`).
  bool closedWithin(std::chrono::milliseconds wait) const {
    PollFd p{fd_, POLLIN, 0};
    if (pollSockets(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    // Readable: a peek of zero bytes is the peer's end (poll said it would not block).
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK) == 0;
  }

 private:
  Socket fd_ = kNoSocket;
  bool ok_ = false;
};

// The status code of the first reply in `raw`, or 0.
int statusOf(const std::string& raw) {
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return 0;
  return std::stoi(raw.substr(9, 3));
}

std::string bodyOf(const std::string& raw) {
  auto at = raw.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : raw.substr(at + 4);
}

// The threads of this process.
size_t threadCount() {
  size_t n = 0;
#ifdef _WIN32
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = ::Thread32First(snap, &t); more; more = ::Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
  ::CloseHandle(snap);
#else
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
#endif
  return n;
}

api::TransportLimits quickLimits() {
  api::TransportLimits l;
  l.requestDeadline = 400ms;
  l.idleTimeout = 600ms;
  l.pingEvery = 300ms;
  return l;
}

class Transport : public ::testing::Test, public ApiFixture<EditorRecorder> {
 public:
  Transport() : ApiFixture(quickLimits()) {}

  std::string rawPost(std::string_view path, std::string_view headers, std::string_view body) const {
    return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-TOVRA-Token: {}\r\n{}\r\n{}", path,
                       const_cast<Transport*>(this)->server.token(), headers, body);
  }
  bool backendCalled() {
    std::lock_guard lock(backend.mu);
    return !backend.calls.empty();
  }
};

}  // namespace

TEST_F(Transport, BodiesThatDoNotArriveWholeChangeNothing) {
  // Each request announces or frames a body that never arrives whole; none may reach the backend.
  struct Case { const char* what; std::string request; bool clientAborts; } cases[] = {
      {"short body, client gone", rawPost("/api/hud", "Content-Length: 1000\r\n", R"({"on":true})"), true},
      {"no body, client gone", rawPost("/api/quit", "Content-Length: 5000\r\n", ""), true},
      {"short body, client waits", rawPost("/api/hud", "Content-Length: 1000\r\n", R"({"on":true})"), false},
      {"bad chunk size", rawPost("/api/hud", "Transfer-Encoding: chunked\r\n", "zz\r\n{\"on\":true}\r\n0\r\n\r\n"), false},
      {"chunked past the limit",
       rawPost("/api/stop", "Transfer-Encoding: chunked\r\n",
            fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", 70000, std::string(70000, ' '))),
       false},
  };
  for (const auto& c : cases) {
    backend.calls.clear();
    Conn conn(port);
    ASSERT_TRUE(conn.send(c.request)) << c.what;
    if (c.clientAborts) {
      conn.close();
      std::this_thread::sleep_for(600ms);  // past the request deadline
    } else {
      std::string reply = conn.read("\r\n\r\n{");
      reply += conn.read("}\n");
      EXPECT_EQ(statusOf(reply), 400) << c.what << ": " << reply;
      EXPECT_EQ(json::parse(bodyOf(reply))["error"]["message"], "JSON inválido.") << c.what;
      EXPECT_TRUE(conn.closedWithin(1s)) << c.what;
    }
    EXPECT_FALSE(backendCalled()) << c.what;
  }
}

TEST_F(Transport, StrictBodies) {
  struct Case { std::string path, body; int status; std::string message; } cases[] = {
      {"/api/hud", std::string(R"({"on":true})") + '\0' + "garbage", 400, "JSON inválido."},
      {"/api/hud", std::string(R"({"on":true})") + '\0', 400, "JSON inválido."},
      {"/api/hud", R"({"on":true} x)", 400, "JSON inválido."},
      {"/api/hud", R"({"on":true}{"on":false})", 400, "JSON inválido."},
      {"/api/account-lookup", std::string(R"({"online_id":"abc"})") + '\0', 400, "Pedido inválido."},
      {"/api/profile/save", std::string(R"({"id":"p1"})") + '\0' + "x", 400, "JSON inválido."},
  };
  for (const auto& c : cases) {
    backend.calls.clear();
    auto r = post(c.path, c.body);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(errorOf(r)["message"], c.message) << c.path;
    EXPECT_FALSE(backendCalled()) << c.path;
  }
}

TEST_F(Transport, APostWithoutALengthHasAnEmptyBodyAndRunsAtOnce) {
  Conn conn(port);
  ASSERT_TRUE(conn.send(rawPost("/api/stop", "", "")));
  std::string reply = conn.read("}\n");
  EXPECT_EQ(statusOf(reply), 200) << reply;
  EXPECT_EQ(backend.calls, std::vector<std::string>{"Stop"});
}

TEST_F(Transport, RangesServeStaticFilesOnly) {
  web.files["img/pic.webp"] = "0123456789abcdef";
  struct Case { std::string path, range; int status; std::string body, contentRange; } cases[] = {
      {"/img/pic.webp", "bytes=0-3", 206, "0123", "bytes 0-3/16"},
      {"/img/pic.webp", "bytes=10-", 206, "abcdef", "bytes 10-15/16"},
      {"/img/pic.webp", "bytes=-2", 206, "ef", "bytes 14-15/16"},
      {"/img/pic.webp", "bytes=14-99", 206, "ef", "bytes 14-15/16"},
      {"/img/pic.webp", "bytes=16-20", 416, "", "bytes */16"},
      {"/img/pic.webp", "bytes=0-1,4-5", 200, "0123456789abcdef", ""},
      {"/img/pic.webp", "lines=1-2", 200, "0123456789abcdef", ""},
      {"/api/state", "bytes=0-9", 200, hub.json(), ""},
      {"/api/profiles", "bytes=0-9", 200, "", ""},
  };
  for (const auto& c : cases) {
    auto r = client().Get(c.path, {{"Range", c.range}});
    ASSERT_TRUE(r) << c.path << " " << c.range;
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.range;
    if (!c.body.empty() || c.status == 416) {
      EXPECT_EQ(r->body, c.body) << c.path << " " << c.range;
    }
    if (c.path == "/api/profiles") {
      EXPECT_TRUE(json::accept(r->body)) << r->body;
    }
    EXPECT_EQ(r->get_header_value("Content-Range"), c.contentRange) << c.path << " " << c.range;
  }
}

TEST_F(Transport, HeaderLimits) {
  // Too many header lines, and one header block too large: refused without growing memory.
  std::string many = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < 150; ++i) many += fmt::format("X-A{}: b\r\n", i);
  std::string huge = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'x') + "\r\n";
  std::string longTarget = "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case { std::string request; int status; } cases[] = {{many + "\r\n", 431}, {huge + "\r\n", 431},
                                                             {longTarget + "\r\n", 414}, {"BLAH\r\n\r\n", 400}};
  for (const auto& c : cases) {
    Conn conn(port);
    ASSERT_TRUE(conn.send(c.request));
    std::string reply = conn.read();
    EXPECT_EQ(statusOf(reply), c.status) << reply.substr(0, 40);
  }
  EXPECT_EQ(client().Get("/api/state")->status, 200);
}

TEST_F(Transport, KeepAlivePipeliningHeadAndNoDelay) {
  Conn conn(port);
  // Two requests in one write get two replies in order on the same connection.
  ASSERT_TRUE(conn.send("HEAD /api/state HTTP/1.1\r\nHost: localhost\r\n\r\n"
                        "GET /api/profiles HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string both = conn.read("\"selected\":\"p1\"}\n");
  EXPECT_NE(both.find("Content-Length: " + std::to_string(hub.json().size()) + "\r\n"), std::string::npos);
  auto second = both.find("HTTP/1.1 200", 5);
  ASSERT_NE(second, std::string::npos) << both;
  EXPECT_EQ(statusOf(both), 200);
  EXPECT_EQ(both.find("{\"app\""), std::string::npos);  // HEAD carries no body
  EXPECT_FALSE(conn.closedWithin(100ms));
}

TEST_F(Transport, SlowAndIdleConnectionsAreClosed) {
  // A header dribbled a byte at a time is cut at the request deadline however steady the bytes.
  Conn slow(port);
  std::string req = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  ASSERT_TRUE(slow.send(req));
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    (void)slow.send("a");
    closed = slow.closedWithin(50ms);
  }
  EXPECT_TRUE(closed);
  // A kept-alive connection with nothing to ask goes at the idle time-out.
  Conn idle(port);
  ASSERT_TRUE(idle.send("GET /api/profiles HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(statusOf(idle.read("}")), 200);
  EXPECT_TRUE(idle.closedWithin(3s));
  for (int i = 0; i < 100 && server.connections() != 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.connections(), 0u);
}

TEST(TransportCap, TheOldestIdleConnectionsMakeRoom) {
  auto limits = quickLimits();
  limits.maxConnections = 8;
  limits.idleTimeout = 30s;
  ApiFixture<EditorRecorder> f(limits);
  std::vector<Conn> idle;
  for (int i = 0; i < 8; ++i) {
    idle.emplace_back(f.port);
    ASSERT_TRUE(idle.back().send("GET /api/profiles HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(statusOf(idle.back().read("}")), 200);
  }
  // The ninth client is served; the connection idle the longest was closed for it.
  auto r = f.client().Get("/api/state");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(idle.front().closedWithin(1s));
  EXPECT_FALSE(idle.back().closedWithin(50ms));
}

// Many slow clients and many open event streams at once: the document keeps being served, and
// threads and connections come back down afterwards.
TEST(TransportSoak, SlowClientsAndOpenStreamsDoNotStopTheServer) {
  auto limits = quickLimits();
  limits.requestDeadline = 2s;
  limits.pingEvery = 20s;
  ApiFixture<EditorRecorder> f(limits);
  const size_t threadsBefore = threadCount();

  std::vector<Conn> streams;
  for (int i = 0; i < 200; ++i) {
    streams.emplace_back(f.port);
    ASSERT_TRUE(streams.back().send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  }
  for (auto& s : streams) ASSERT_NE(s.read("\n\n").find("data: {\"app\""), std::string::npos);
  EXPECT_EQ(f.hub.subscribers(), 200u);

  std::vector<Conn> slow;
  for (int i = 0; i < 1100; ++i) {
    slow.emplace_back(f.port);
    (void)slow.back().send("GET /api/state HTTP/1.1\r\nHost: 1");
  }
  std::chrono::milliseconds worst{0};
  for (int round = 0; round < 6; ++round) {
    for (auto& s : slow) (void)s.send("2");
    auto t0 = std::chrono::steady_clock::now();
    auto r = f.client().Get("/api/state");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    worst = std::max(worst, took);
    ASSERT_TRUE(r) << "round " << round;
    EXPECT_EQ(r->status, 200);
    f.hub.update([round](State& s) { s.settings.fps = 200 + round; });
    std::this_thread::sleep_for(500ms);
  }
  // Printed, not asserted: timings belong to the benchmark.
  std::printf("slowest /api/state under load: %lld ms\n", static_cast<long long>(worst.count()));
  EXPECT_LE(f.server.connections(), 512u);
  EXPECT_EQ(threadCount(), threadsBefore);
  // The streams saw the updates; the event streams were never dropped for a newcomer.
  for (auto& s : streams) EXPECT_NE(s.read("\"fps\":205").find("\"fps\":205"), std::string::npos);

  slow.clear();
  streams.clear();
  for (int i = 0; i < 250 && (f.server.connections() != 0 || f.hub.subscribers() != 0); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.server.connections(), 0u);
  EXPECT_EQ(f.hub.subscribers(), 0u);
  EXPECT_EQ(threadCount(), threadsBefore);
}

// Stopping the server ends an open event stream with the last, empty chunk before closing it, so a
// page sees the stream end rather than a broken body.
TEST(TransportStop, OpenEventStreamsEndWithTheLastChunk) {
  auto f = std::make_unique<ApiFixture<EditorRecorder>>(quickLimits());
  Conn stream(f->port);
  ASSERT_TRUE(stream.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_NE(stream.read("\n\n").find("data: {\"app\""), std::string::npos);
  f.reset();
  std::string tail = stream.read();
  EXPECT_TRUE(("\r\n" + tail).ends_with("\r\n0\r\n\r\n")) << tail;
  EXPECT_TRUE(stream.closedWithin(1s));
}
