// UDP for the console search on Windows: Winsock datagram sockets, and the IPv4 addresses of the
// adapters that are up from GetAdaptersAddresses.
#include "platform/udp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <atomic>
#include <vector>

#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

Error sysError(const char* what) { return Error(std::string(what) + ": " + win32::errorText(WSAGetLastError())); }

// Winsock is started once for the process and left running.
bool winsockReady() {
  static const bool ok = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

sockaddr_in inet(uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return sa;
}

// The socket travels in the descriptor slot of the portable class (socket values fit in it).
SOCKET asSocket(int fd) { return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(static_cast<unsigned>(fd)); }

}  // namespace

std::vector<AdapterAddress> adapterAddresses() {
  std::vector<AdapterAddress> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
      uint32_t addr = ntohl(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
      uint8_t bits = u->OnLinkPrefixLength;
      uint32_t mask = bits == 0 ? 0 : bits >= 32 ? 0xffffffffu : ~((1u << (32 - bits)) - 1);
      if ((addr >> 16) == 0xa9fe || (addr >> 24) == 127) continue;  // link-local, loopback
      out.push_back({win32::narrow(a->FriendlyName ? a->FriendlyName : L""), addr, mask});
    }
  }
  return out;
}

Result<std::unique_ptr<UdpSocket>> UdpSocket::bind(uint32_t local, uint16_t port) {
  if (!winsockReady()) return fail("Winsock não iniciou");
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return fail(sysError("socket"));
  BOOL on = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    Error e = sysError("SO_BROADCAST");
    ::closesocket(s);
    return fail(e);
  }
  // Another program may not take over the port while we use it.
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in sa = inet(local, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    Error e = sysError("bind");
    ::closesocket(s);
    return fail(e);
  }
  return std::unique_ptr<UdpSocket>(new UdpSocket(static_cast<int>(s)));
}

UdpSocket::~UdpSocket() { close(); }

Status UdpSocket::sendTo(uint32_t to, uint16_t port, std::string_view bytes) {
  sockaddr_in sa = inet(to, port);
  if (::sendto(asSocket(fd_), bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<sockaddr*>(&sa),
               sizeof sa) == SOCKET_ERROR)
    return fail(sysError("sendto"));
  return {};
}

Result<std::optional<std::string>> UdpSocket::receive(std::chrono::milliseconds wait, uint32_t& from,
                                                      uint16_t& fromPort) {
  SOCKET s = asSocket(std::atomic_ref<int>(fd_).load());
  if (s == INVALID_SOCKET) return fail("socket fechado");
  WSAPOLLFD p{s, POLLRDNORM, 0};
  int n = WSAPoll(&p, 1, static_cast<INT>(wait.count()));
  if (n == SOCKET_ERROR) return fail(sysError("poll"));
  if (n == 0) return std::optional<std::string>();
  char buf[2048];
  sockaddr_in sa{};
  int len = sizeof sa;
  int got = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len);
  if (got == SOCKET_ERROR) {
    // A datagram longer than the buffer arrives cut (the rest is dropped); an ICMP "port unreachable"
    // for an earlier send shows up here as a reset and is no reason to stop listening.
    int err = WSAGetLastError();
    if (err == WSAECONNRESET) return std::optional<std::string>();
    if (err != WSAEMSGSIZE) return fail(sysError("recvfrom"));
    got = sizeof buf;
  }
  from = ntohl(sa.sin_addr.s_addr);
  fromPort = ntohs(sa.sin_port);
  return std::optional<std::string>(std::string(buf, static_cast<size_t>(got)));
}

uint16_t UdpSocket::port() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::getsockname(asSocket(fd_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

void UdpSocket::close() {
  int fd = std::atomic_ref<int>(fd_).exchange(-1);
  if (fd >= 0) ::closesocket(asSocket(fd));
}

}  // namespace marvane::platform
