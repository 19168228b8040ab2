// The own console search on the loopback network only: a socket that holds back every datagram
// addressed elsewhere, and console stand-ins that answer probes.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lan_scan.h"
#include "platform/udp.h"

namespace testsupport {

// Search parts over one network, 127.0.0.0/24 with the own address 127.0.0.1, named name; probes
// go to port on every host. Datagrams for any other address are counted in elsewhere, not sent.
marvane::ScanParts loopbackScan(const std::string& name, uint16_t port, std::atomic<int>& elsewhere);

// A console stand-in on one loopback address and port (0: any): answers every probe with answers,
// from the port it listens on, or with fromOtherPort from a second socket of its own.
class Responder {
 public:
  Responder(const char* addr, uint16_t port, std::vector<std::string> answers, bool fromOtherPort = false);
  ~Responder();
  uint16_t port() const { return sock_->port(); }
  void start();
  // Stops and returns the probes received.
  std::vector<std::string> probes();

 private:
  std::unique_ptr<marvane::platform::UdpSocket> sock_;
  std::unique_ptr<marvane::platform::UdpSocket> other_;  // answers from here when set
  std::vector<std::string> answers_;
  std::vector<std::string> probes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testsupport
