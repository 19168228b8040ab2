// The application's own search for PlayStation consoles on the local networks: SRCH probes sent by
// UDP to every host of each adapter's network (and its broadcast addresses), and the replies heard.
//
// The parts that touch the system (the adapter list and the sockets) are injected, so the scan can
// run against loopback responders in tests and never on a machine's real networks there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace marvane {

// IPv4 addresses in host byte order (ipv4Text and parseIpv4 of base/text.h read and write them).
using Ipv4 = uint32_t;

// One local network to scan.
struct ScanNet {
  std::string name;  // the adapter's name
  Ipv4 local = 0;    // the adapter's own address
  Ipv4 net = 0;      // network address
  Ipv4 mask = 0;
};

// A PlayStation that answered a probe.
struct FoundPs {
  std::string ip;
  std::string name;  // host-name
  std::string type;  // host-type
  bool operator==(const FoundPs&) const = default;
};

// The probes, byte for byte: to port 9302 (PS5) and to port 987 (PS4).
inline constexpr std::string_view kPs5Probe = "SRCH * HTTP/1.1\ndevice-discovery-protocol-version:00030010\n";
inline constexpr std::string_view kPs4Probe = "SRCH * HTTP/1.1\ndevice-discovery-protocol-version:00020020\n";

// The prefix length of a mask, or -1 when it is not a plain prefix.
int prefixLength(Ipv4 mask);

// What to probe on one network: its broadcast address and hosts in ascending order (own address
// left out). Prefixes 8..30 only. Networks of /21 or wider probe the /24 around the own address
// while the broadcast stays the whole network's.
struct ScanTargets {
  Ipv4 broadcast = 0;
  std::vector<Ipv4> hosts;
};
std::optional<ScanTargets> scanTargets(const ScanNet& net);

// A SRCH reply: the first line "HTTP/1.1 " with " 200" (awake) or " 620" (standby), then
// "key: value" lines; accepted only with a host-type. Name and type as sent, trimmed.
struct SrchReply {
  std::string name;
  std::string type;
};
std::optional<SrchReply> parseSrchReply(std::string_view bytes);

// Adapters whose lower-cased name holds a VPN hint, each once, in network order.
std::vector<std::string> vpnAdapters(const std::vector<ScanNet>& nets);

// A UDP socket bound to one local address, with broadcast allowed.
class ScanSocket {
 public:
  virtual ~ScanSocket() = default;
  virtual Status sendTo(Ipv4 to, uint16_t port, std::string_view bytes) = 0;
  // Waits up to `wait` for one datagram; nothing on time-out. The sender's address and port in from
  // and fromPort.
  virtual Result<std::optional<std::string>> receive(std::chrono::milliseconds wait, Ipv4& from, uint16_t& fromPort) = 0;
  virtual void close() = 0;
};

struct ScanParts {
  std::function<std::vector<ScanNet>()> localNets;
  std::function<Result<std::unique_ptr<ScanSocket>>(Ipv4 local)> open;
  uint16_t ps5Port = 9302;
  uint16_t ps4Port = 987;
  std::chrono::milliseconds pausePer32{5};
};

// One pass of probes on one network: both probes to the limited broadcast, to the network's
// broadcast, then to each host in order, pausing parts.pausePer32 after every 32nd host; stops
// early at the deadline.
void sendProbePass(ScanSocket& sock, const ScanParts& parts, const ScanTargets& targets,
                   std::chrono::steady_clock::time_point deadline);

// Probes every network of parts.localNets() until the one deadline, and returns the consoles heard,
// sorted by address; the first reply per address wins. Only replies from the two probe ports count.
std::vector<FoundPs> scanPlayStations(const ScanParts& parts, std::chrono::milliseconds timeout);

}  // namespace marvane
