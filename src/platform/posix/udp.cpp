#include "platform/udp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace marvane::platform {

namespace {
Error sysError(const char* what) { return Error(std::string(what) + ": " + std::strerror(errno)); }

sockaddr_in inet(uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return sa;
}
}  // namespace

std::vector<AdapterAddress> adapterAddresses() {
  std::vector<AdapterAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_netmask || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    uint32_t addr = 0, mask = 0;
    if (a->ifa_addr->sa_family == AF_INET) {
      addr = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
      mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      auto* six = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
      if (!IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) continue;
      std::memcpy(&addr, six->sin6_addr.s6_addr + 12, 4);
      addr = ntohl(addr);
      auto* m6 = reinterpret_cast<sockaddr_in6*>(a->ifa_netmask);
      std::memcpy(&mask, m6->sin6_addr.s6_addr + 12, 4);
      mask = ntohl(mask);
    } else {
      continue;
    }
    if ((addr >> 16) == 0xa9fe || (addr >> 24) == 127) continue;  // link-local, loopback
    out.push_back({a->ifa_name, addr, mask});
  }
  ::freeifaddrs(list);
  return out;
}

Result<std::unique_ptr<UdpSocket>> UdpSocket::bind(uint32_t local, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(sysError("socket"));
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    Error e = sysError("SO_BROADCAST");
    ::close(fd);
    return fail(e);
  }
  sockaddr_in sa = inet(local, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    Error e = sysError("bind");
    ::close(fd);
    return fail(e);
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(fd));
}

UdpSocket::~UdpSocket() { close(); }

Status UdpSocket::sendTo(uint32_t to, uint16_t port, std::string_view bytes) {
  sockaddr_in sa = inet(to, port);
  if (::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0)
    return fail(sysError("sendto"));
  return {};
}

Result<std::optional<std::string>> UdpSocket::receive(std::chrono::milliseconds wait, uint32_t& from,
                                                      uint16_t& fromPort) {
  pollfd p{fd_, POLLIN, 0};
  int n = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (n < 0) return errno == EINTR ? Result<std::optional<std::string>>(std::nullopt) : fail(sysError("poll"));
  if (n == 0) return std::optional<std::string>();
  char buf[2048];
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ssize_t got = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
  if (got < 0) return errno == EAGAIN ? Result<std::optional<std::string>>(std::nullopt) : fail(sysError("recvfrom"));
  from = ntohl(sa.sin_addr.s_addr);
  fromPort = ntohs(sa.sin_port);
  return std::optional<std::string>(std::string(buf, static_cast<size_t>(got)));
}

uint16_t UdpSocket::port() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

void UdpSocket::close() {
  // A descriptor closed once; receive() on a closed socket fails instead of reading another file.
  int fd = std::atomic_ref<int>(fd_).exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace marvane::platform
