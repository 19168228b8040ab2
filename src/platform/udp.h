// UDP for the console search: the machine's IPv4 adapters and sockets bound to one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace marvane::platform {

// An IPv4 address of a network adapter that is up and not a loopback (host byte order).
struct AdapterAddress {
  std::string name;
  uint32_t address = 0;
  uint32_t mask = 0;
};
// Link-local (169.254/16) and loopback addresses are left out.
std::vector<AdapterAddress> adapterAddresses();

class UdpSocket {
 public:
  // A socket bound to local and port (0: any), with sending to broadcast addresses allowed.
  static Result<std::unique_ptr<UdpSocket>> bind(uint32_t local, uint16_t port = 0);
  ~UdpSocket();
  Status sendTo(uint32_t to, uint16_t port, std::string_view bytes);
  // Waits up to `wait` for one datagram (at most 2048 bytes kept); nothing on time-out.
  Result<std::optional<std::string>> receive(std::chrono::milliseconds wait, uint32_t& from, uint16_t& fromPort);
  uint16_t port() const;
  void close();

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace marvane::platform
