// The own console search's sending side over a /16 network (probing the 254 hosts of the /24 around
// the PC, and the broadcast addresses): target computation plus one pass of probes through the
// search's socket interface, beside a bare loop of sendto calls of the same datagrams to the same
// addresses. Everything goes to 127.0.0.0/8; the limited broadcast is held back in both.
#include <benchmark/benchmark.h>

#include "core/lan_scan.h"
#include "platform/udp.h"

using namespace marvane;

namespace {

constexpr Ipv4 kLocal = 0x7f050001u;  // 127.5.0.1 on 127.5.0.0/16
constexpr uint16_t kPort = 9;         // discard: nothing listens, the kernel drops them

class LoopbackSocket : public ScanSocket {
 public:
  explicit LoopbackSocket(std::unique_ptr<platform::UdpSocket> s) : s_(std::move(s)) {}
  Status sendTo(Ipv4 to, uint16_t port, std::string_view bytes) override {
    if (to >> 24 != 127) return {};
    return s_->sendTo(to, port, bytes);
  }
  Result<std::optional<std::string>> receive(std::chrono::milliseconds, Ipv4&, uint16_t&) override {
    return std::nullopt;
  }
  void close() override { s_->close(); }

 private:
  std::unique_ptr<platform::UdpSocket> s_;
};

void bmTargetsAndProbePass(benchmark::State& st) {
  LoopbackSocket sock(std::move(*platform::UdpSocket::bind(0x7f000001u)));
  ScanParts parts;
  parts.ps5Port = kPort;
  parts.ps4Port = kPort;
  parts.pausePer32 = std::chrono::milliseconds(0);
  const ScanNet net{"eth0", kLocal, 0x7f050000u, 0xffff0000u};
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  for (auto _ : st) {
    auto targets = scanTargets(net);
    sendProbePass(sock, parts, *targets, far);
  }
  st.SetItemsProcessed(st.iterations() * 2 * 255);
}
BENCHMARK(bmTargetsAndProbePass);

void bmBareSendtoLoop(benchmark::State& st) {
  auto sock = std::move(*platform::UdpSocket::bind(0x7f000001u));
  for (auto _ : st) {
    (void)sock->sendTo(0x7f05ffffu, kPort, kPs5Probe);  // the /16 broadcast
    (void)sock->sendTo(0x7f05ffffu, kPort, kPs4Probe);
    for (Ipv4 h = 0x7f050002u; h <= 0x7f0500feu; ++h) {
      (void)sock->sendTo(h, kPort, kPs5Probe);
      (void)sock->sendTo(h, kPort, kPs4Probe);
    }
  }
  st.SetItemsProcessed(st.iterations() * 2 * 254);
}
BENCHMARK(bmBareSendtoLoop);

}  // namespace
