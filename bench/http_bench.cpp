// The local server under load, beside nginx serving the same bytes.
//
//   http_bench [--marvane PATH] [--nginx PATH] [--seconds N]
//
// Starts the release marvane binary in demonstration mode and nginx with a configuration of its
// own, both on loopback ports, then measures:
//   1. /api/state over kept-alive connections (1 and 16 clients): requests per second and latency
//      percentiles, for marvane and for nginx serving the same document from a file;
//   2. the time from a POST that changes the state to the update arriving on each of 100 open
//      event streams, as p50/p99 (HTTP_BENCH_DEBUG=1 prints the first and last arrival per round).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Opens a TCP connection to the given loopback port and returns its descriptor, or -1 if the
// connect fails. TCP_NODELAY sends each small request at once rather than letting it wait to be
// merged with later bytes, which would add delay to every measured latency.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Binding to port 0 lets the kernel choose an unused loopback port. The port is read back with
// getsockname and the socket is closed, so the number can be written into the nginx configuration.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Loops because send may accept only part of the string. MSG_NOSIGNAL makes a closed peer return
// an error instead of raising SIGPIPE. A zero or negative result ends the loop with false.
bool sendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one response with a Content-Length body; returns its body, or false.
bool readResponse(int fd, std::string& buf, std::string* body = nullptr) {
  // buf carries bytes between calls on a kept-alive connection, because one recv can hold the end
  // of one response and the start of the next.
  for (;;) {
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t cl = 0;
      auto at = buf.find("Content-Length: ");
      // Falls back to the lowercase header name only when the capitalised one is absent from this
      // response's headers. With neither, cl stays 0 and the body is taken as empty.
      if (at == std::string::npos || at > end) at = buf.find("content-length: ");
      // 16 is the length of "Content-Length: ", so strtoul starts at the first digit.
      if (at != std::string::npos && at < end) cl = std::strtoul(buf.c_str() + at + 16, nullptr, 10);
      // Example: the header ends at offset 100 and cl is 50, so the whole response is ready once
      // buf holds 154 bytes.
      if (buf.size() >= end + 4 + cl) {
        if (body) *body = buf.substr(end + 4, cl);
        // Only this response is erased; any surplus bytes stay in buf for the next call.
        buf.erase(0, end + 4 + cl);
        return true;
      }
    }
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    // A closed connection (0) or an error before a full response is read returns false.
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

struct LoadResult {
  double rps = 0;
  double p50 = 0, p99 = 0, max = 0;  // microseconds
};

// The index is floor(p·n), clamped to the last element. With n=100, p=0.99 gives index 99 and
// p=0.5 gives index 50. nth_element reorders v in place. An empty vector gives 0.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

// Each client thread keeps one connection and has one request in flight at a time: it sends, waits
// for the full response, then sends again. Each thread writes only its own latency vector, so no
// lock is needed, and the vectors are merged after the join.
LoadResult load(int port, int clients, double seconds) {
  const std::string req = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      int fd = connectTo(port);
      std::string buf;
      auto& mine = lat[static_cast<size_t>(c)];
      // A thread whose connect failed records nothing. A request already in flight when stop is
      // set still finishes and is counted.
      while (fd >= 0 && !stop.load(std::memory_order_relaxed)) {
        auto t0 = Clock::now();
        if (!sendAll(fd, req) || !readResponse(fd, buf)) break;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      if (fd >= 0) ::close(fd);
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  LoadResult r;
  // Completed responses divided by the run length. Example: 30000 responses over 3 s gives 10000
  // requests/s.
  r.rps = static_cast<double>(all.size()) / seconds;
  r.p50 = percentile(all, 0.50);
  r.p99 = percentile(all, 0.99);
  r.max = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
  return r;
}

// Holds the pid of a forked server. stop sends SIGTERM and reaps the process, and the destructor
// calls it, so an early return from main still ends both servers. Resetting pid makes a second
// stop do nothing.
struct Child {
  pid_t pid = -1;
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  ~Child() { stop(); }
};

// Starts marvane and returns its port (read from the first line it prints).
int startMarvane(const std::string& bin, const std::string& dataDir, Child& child) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(pipefd[1], 1);
    ::close(pipefd[0]);
    ::execl(bin.c_str(), bin.c_str(), "--demo", "--no-open", "--stay", "--no-remote-log", "--port", "0",
            "--data-dir", dataDir.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  ::close(pipefd[1]);
  std::string line;
  char c;
  while (::read(pipefd[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipefd[0]);
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(:(\d+)/)"))) return -1;
  return std::stoi(m[1]);
}

// One request on a new connection. It returns the body, or an empty string if the response could
// not be read.
std::string get(int port, const std::string& path) {
  int fd = connectTo(port);
  std::string buf, body;
  sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  readResponse(fd, buf, &body);
  ::close(fd);
  return body;
}

// Up to 200 connect attempts 25 ms apart, which is about 5 s before giving up.
bool waitUp(int port) {
  for (int i = 0; i < 200; ++i) {
    int fd = connectTo(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// 100 event streams; each round posts a HUD change and times its arrival on every stream.
void streamLatency(int port, const std::string& token) {
  // Every stream is opened and drained up to its first blank-line-terminated event before timing
  // starts, so only updates caused by the POSTs are measured.
  constexpr int kStreams = 100, kWarmup = 40, kRounds = 100;
  std::vector<int> fds;
  for (int i = 0; i < kStreams; ++i) {
    int fd = connectTo(port);
    sendAll(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    fds.push_back(fd);
  }
  // Drain the header and the first document of each stream.
  auto drainUntil = [](int fd, const std::string& needle, std::string& acc) {
    char tmp[65536];
    while (acc.find(needle) == std::string::npos) {
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      acc.append(tmp, static_cast<size_t>(n));
    }
    return true;
  };
  for (int fd : fds) {
    std::string acc;
    drainUntil(fd, "\n\n", acc);
  }
  // The stream's index is stored in data.u32 so that each event maps back to its descriptor and
  // its accumulation buffer.
  int ep = ::epoll_create1(0);
  for (size_t i = 0; i < fds.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
  }
  int poster = connectTo(port);
  std::string pbuf;
  std::vector<double> lat;
  // The HUD state flips every round, so each POST is a real change and the expected fragment
  // differs from the one before.
  bool on = false;
  for (int round = 0; round < kWarmup + kRounds; ++round) {
    // The first 40 rounds are discarded; only the following 100 are reported.
    if (round == kWarmup) lat.clear();  // the first rounds warm buffers and caches
    on = !on;
    std::string body = on ? R"({"on":true})" : R"({"on":false})";
    std::string want = on ? "\"hud\":{\"on\":true}" : "\"hud\":{\"on\":false}";
    std::string req = "POST /api/hud HTTP/1.1\r\nHost: 127.0.0.1\r\nX-TOVRA-Token: " + token +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
    // t0 is taken before the POST is sent, so each latency covers the request, the state change
    // and the delivery on the stream.
    auto t0 = Clock::now();
    sendAll(poster, req);
    std::vector<std::string> acc(kStreams);
    std::vector<bool> done(kStreams, false);
    int left = kStreams;
    epoll_event evs[128];
    while (left > 0) {
      // If no stream becomes readable within 2 s, the round ends, and streams still waiting add no
      // sample for that round.
      int n = ::epoll_wait(ep, evs, 128, 2000);
      if (n <= 0) break;
      for (int e = 0; e < n; ++e) {
        size_t i = evs[e].data.u32;
        if (done[i]) continue;
        auto& a = acc[i];
        // The search restarts want.size() bytes before the old end of the buffer, so a fragment
        // split across two recv calls is still found without rescanning everything.
        size_t from = a.size() > want.size() ? a.size() - want.size() : 0;
        char tmp[65536];
        // MSG_DONTWAIT keeps a readiness report with no data from blocking the loop.
        ssize_t got = ::recv(fds[i], tmp, sizeof tmp, MSG_DONTWAIT);
        if (got <= 0) continue;
        a.append(tmp, static_cast<size_t>(got));
        auto at = a.find(want, from);
        // An arrival counts only once the blank line ending that event has been received after the
        // fragment.
        if (at != std::string::npos && a.find("\n\n", at) != std::string::npos) {
          lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
          done[i] = true;
          --left;
        }
      }
    }
    // The POST response is read after the streams, which keeps the poster connection's buffer
    // aligned for the next round.
    readResponse(poster, pbuf);
    if (std::getenv("HTTP_BENCH_DEBUG")) {
      // The arrivals of this round are the last (kStreams - left) entries of lat.
      std::vector<double> r(lat.end() - (kStreams - left), lat.end());
      std::sort(r.begin(), r.end());
      if (!r.empty()) std::fprintf(stderr, "round %d: first %.0f last %.0f\n", round, r.front(), r.back());
    }
  }
  std::printf("event streams: %d streams x %d changes, POST to arrival p50 %.0f us, p99 %.0f us (%zu arrivals)\n",
              kStreams, kRounds, percentile(lat, 0.5), percentile(lat, 0.99), lat.size());
  for (int fd : fds) ::close(fd);
  ::close(poster);
  ::close(ep);
}

}  // namespace

// Options are read in pairs, so unknown keys are skipped and a trailing lone argument is ignored.
// MARVANE_BIN supplies the default binary path at build time.
int main(int argc, char** argv) {
  std::string marvane = MARVANE_BIN, nginx = "/usr/sbin/nginx";
  double seconds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--marvane") marvane = argv[i + 1];
    if (k == "--nginx") nginx = argv[i + 1];
    if (k == "--seconds") seconds = std::atof(argv[i + 1]);
  }
  ::signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/http-bench-XXXXXX";
  // mkdtemp replaces XXXXXX with a unique name and creates the directory, and chmod makes it
  // readable by other users.
  std::string dir = ::mkdtemp(tmpl);
  ::chmod(dir.c_str(), 0755);

  Child app;
  int appPort = startMarvane(marvane, dir + "/data", app);
  if (appPort <= 0 || !waitUp(appPort)) {
    std::fprintf(stderr, "marvane did not start (%s)\n", marvane.c_str());
    return 1;
  }
  // This document is both the file nginx serves and the reference used to check that nginx returns
  // the same bytes.
  const std::string doc = get(appPort, "/api/state");
  std::smatch m;
  std::string page = get(appPort, "/");
  std::string token;
  // The token is taken from the page and sent with the POST. Without it the event-stream test is
  // skipped.
  if (std::regex_search(page, m, std::regex(R"(__TOVRA_TOKEN__="([0-9a-f]+)\")"))) token = m[1];

  // nginx serves the same document bytes from a file, with a configuration of its own.
  Child web;
  int webPort = freePort();
  ::mkdir((dir + "/www").c_str(), 0755);
  ::mkdir((dir + "/www/api").c_str(), 0755);
  // nginx's root is www, so the request path /api/state maps to this file.
  std::ofstream(dir + "/www/api/state") << doc;
  ::chmod((dir + "/www/api/state").c_str(), 0644);
  // "daemon off" keeps nginx in the foreground as the forked child, so Child can signal it and
  // reap it. The pid file, logs and temporary paths all stay inside the temporary directory, and
  // the high keepalive_requests keeps connections open for the whole run.
  std::ofstream(dir + "/nginx.conf")
      << "daemon off;\nworker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n access_log off;\n keepalive_requests 100000000;\n client_body_temp_path " << dir
      << "/tmp;\n proxy_temp_path " << dir << "/tmp;\n fastcgi_temp_path " << dir << "/tmp;\n uwsgi_temp_path "
      << dir << "/tmp;\n scgi_temp_path " << dir << "/tmp;\n"
      << " server {\n  listen 127.0.0.1:" << webPort << ";\n  root " << dir << "/www;\n"
      << "  location = /api/state { default_type \"application/json; charset=utf-8\"; }\n }\n}\n";
  web.pid = ::fork();
  if (web.pid == 0) {
    ::execl(nginx.c_str(), nginx.c_str(), "-p", dir.c_str(), "-c", (dir + "/nginx.conf").c_str(),
            static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  // The nginx comparison runs only if nginx answers and returns exactly the bytes marvane served.
  bool haveNginx = waitUp(webPort) && get(webPort, "/api/state") == doc;
  if (!haveNginx) std::fprintf(stderr, "nginx not available at %s; marvane figures only\n", nginx.c_str());

  std::printf("/api/state, %zu bytes, %.0f s per run\n", doc.size(), seconds);
  std::printf("%-8s %8s %12s %10s %10s %10s\n", "server", "clients", "requests/s", "p50 us", "p99 us", "max us");
  // The two servers are measured one after the other at each client count, never at the same time.
  for (int clients : {1, 16}) {
    LoadResult a = load(appPort, clients, seconds);
    std::printf("%-8s %8d %12.0f %10.0f %10.0f %10.0f\n", "marvane", clients, a.rps, a.p50, a.p99, a.max);
    if (haveNginx) {
      LoadResult n = load(webPort, clients, seconds);
      std::printf("%-8s %8d %12.0f %10.0f %10.0f %10.0f   (marvane/nginx %.2fx)\n", "nginx", clients, n.rps, n.p50,
                  n.p99, n.max, n.rps > 0 ? a.rps / n.rps : 0);
    }
  }
  if (!token.empty()) streamLatency(appPort, token);
  // The directory is removed only after both servers are stopped. The exit status is 0 only if the
  // removal succeeds.
  std::string cleanup = "rm -rf '" + dir + "'";
  app.stop();
  web.stop();
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
