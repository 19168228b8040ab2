#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/posix/write_all.h"

namespace marvane::platform {
namespace {

std::string errnoText() { return std::strerror(errno); }

class SocketConn : public PipeConn {
 public:
  explicit SocketConn(int fd) : fd_(fd) {}
  ~SocketConn() override {
    close();
    int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
  }

  Status readFull(char* buf, size_t n) override {
    size_t got = 0;
    while (got < n) {
      int fd = fd_.load();
      if (fd < 0 || closed_) return fail("conexão fechada");
      ssize_t r = ::recv(fd, buf + got, n - got, 0);
      if (r == 0) return fail(got == 0 ? "EOF" : "unexpected EOF");
      if (r < 0) {
        if (errno == EINTR) continue;
        return fail("read: " + errnoText());
      }
      got += static_cast<size_t>(r);
    }
    return {};
  }

  Status writeAll(const char* buf, size_t n) override {
    int fd = fd_.load();
    if (fd < 0 || closed_) return fail("write: conexão fechada");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writeTimeoutMs_.load());
    auto st = posix::writeAll(fd, std::string_view(buf, n), deadline);
    // Timed out: part of a message may have gone out, which leaves the stream of no use; closing it
    // also stops the reader and every later writer at once.
    if (!st && std::chrono::steady_clock::now() >= deadline) close();
    return st;
  }

  void setWriteTimeout(std::chrono::milliseconds timeout) override { writeTimeoutMs_ = timeout.count(); }

  void close() override {
    if (closed_.exchange(true)) return;
    int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);  // wakes a blocked reader; the descriptor is freed on destruction
  }

 private:
  std::atomic<int> fd_;
  std::atomic<bool> closed_{false};
  std::atomic<long long> writeTimeoutMs_{kWriteTimeout.count()};
};

bool fillAddr(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

class SocketListener : public PipeListener {
 public:
  SocketListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SocketListener() override {
    close();
    ::close(fd_);
  }
  Result<std::unique_ptr<PipeConn>> accept() override {
    for (;;) {
      if (closed_) return fail("pipe fechado");
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) return fail("poll: " + errnoText());
      if (r <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return fail("accept: " + errnoText());
      }
      return std::unique_ptr<PipeConn>(new SocketConn(c));
    }
  }
  void close() override {
    if (closed_.exchange(true)) return;
    ::unlink(path_.c_str());
  }

 private:
  int fd_;
  std::string path_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::string pipePath(const std::string& name) {
  std::string n = name;
  const std::string prefix = "\\\\.\\pipe\\";
  if (n.rfind(prefix, 0) == 0) n = n.substr(prefix.size());
  if (!n.empty() && n[0] == '/') return n;
  return joinPath(runtimeDir(), n);
}

Result<std::unique_ptr<PipeConn>> openPipe(const std::string& name, std::chrono::milliseconds wait) {
  sockaddr_un addr;
  std::string path = pipePath(name);
  if (!fillAddr(path, addr)) return fail("nome de pipe longo demais: " + path);
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket: " + errnoText());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      return std::unique_ptr<PipeConn>(new SocketConn(fd));
    int e = errno;
    std::string why = "open " + path + ": " + errnoText();
    ::close(fd);
    // A missing pipe fails at once; a busy server is waited for.
    if (e == ENOENT || std::chrono::steady_clock::now() >= deadline) return fail(why);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Result<std::unique_ptr<PipeListener>> listenPipe(const std::string& name) {
  sockaddr_un addr;
  std::string path = pipePath(name);
  if (!fillAddr(path, addr)) return fail("nome de pipe longo demais: " + path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + errnoText());
  ::unlink(path.c_str());
  mode_t old = ::umask(0177);
  int r = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (r != 0 || ::listen(fd, 16) != 0) {
    std::string why = "listen " + path + ": " + errnoText();
    ::close(fd);
    return fail(why);
  }
  ::chmod(path.c_str(), 0600);
  return std::unique_ptr<PipeListener>(new SocketListener(fd, path));
}

std::pair<std::unique_ptr<PipeConn>, std::unique_ptr<PipeConn>> pipePair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
  return {std::make_unique<SocketConn>(sv[0]), std::make_unique<SocketConn>(sv[1])};
}

}  // namespace marvane::platform
