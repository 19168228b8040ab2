#include "support/loopback_scan.h"

#include <gtest/gtest.h>

using namespace marvane;
using namespace std::chrono_literals;

namespace testsupport {

namespace {

class LoopbackOnly : public ScanSocket {
 public:
  LoopbackOnly(std::unique_ptr<platform::UdpSocket> s, std::atomic<int>& elsewhere)
      : s_(std::move(s)), elsewhere_(elsewhere) {}
  Status sendTo(Ipv4 to, uint16_t port, std::string_view bytes) override {
    if (to >> 24 != 127) {
      ++elsewhere_;
      return {};
    }
    return s_->sendTo(to, port, bytes);
  }
  Result<std::optional<std::string>> receive(std::chrono::milliseconds wait, Ipv4& from, uint16_t& fromPort) override {
    return s_->receive(wait, from, fromPort);
  }
  void close() override { s_->close(); }

 private:
  std::unique_ptr<platform::UdpSocket> s_;
  std::atomic<int>& elsewhere_;
};

}  // namespace

ScanParts loopbackScan(const std::string& name, uint16_t port, std::atomic<int>& elsewhere) {
  ScanParts parts;
  parts.localNets = [name] { return std::vector<ScanNet>{{name, 0x7f000001u, 0x7f000000u, 0xffffff00u}}; };
  parts.open = [&elsewhere](Ipv4 local) -> Result<std::unique_ptr<ScanSocket>> {
    auto s = platform::UdpSocket::bind(local);
    if (!s) return fail(s.error());
    return std::unique_ptr<ScanSocket>(new LoopbackOnly(std::move(*s), elsewhere));
  };
  parts.ps5Port = port;
  parts.ps4Port = port;
  return parts;
}

Responder::Responder(const char* addr, uint16_t port, std::vector<std::string> answers, bool fromOtherPort)
    : answers_(std::move(answers)) {
  auto s = platform::UdpSocket::bind(*parseIpv4(addr), port);
  EXPECT_TRUE(s) << s.error().text();
  sock_ = std::move(*s);
  if (fromOtherPort) other_ = std::move(*platform::UdpSocket::bind(*parseIpv4(addr), 0));
}

Responder::~Responder() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void Responder::start() {
  thread_ = std::thread([this] {
    while (!stop_) {
      Ipv4 from = 0;
      uint16_t fromPort = 0;
      auto got = sock_->receive(50ms, from, fromPort);
      if (!got || !*got) continue;
      probes_.push_back(**got);
      for (const auto& a : answers_) (void)(other_ ? other_ : sock_)->sendTo(from, fromPort, a);
    }
  });
}

std::vector<std::string> Responder::probes() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return probes_;
}

}  // namespace testsupport
