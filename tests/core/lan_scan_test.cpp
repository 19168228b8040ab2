// The own console search: its pure parts as tables, and whole scans against loopback responders
// (every datagram the scan sends is checked to stay on the loopback network).
#include "core/lan_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "platform/udp.h"
#include "support/loopback_scan.h"

using namespace marvane;
using namespace std::chrono_literals;
using testsupport::Responder;

namespace {
// Dereferences without checking, so it is only used on valid address texts.
Ipv4 ip(const char* t) { return *parseIpv4(t); }
// Prefix 0 is handled apart because a shift by 32 bits is not defined. For example, 24 shifts all
// ones left by 8, giving 255.255.255.0.
Ipv4 maskOf(int prefix) { return prefix == 0 ? 0 : ~Ipv4(0) << (32 - prefix); }
}  // namespace

TEST(LanScan, AddressesAndMasks) {
  EXPECT_EQ(ipv4Text(ip("192.168.1.20")), "192.168.1.20");
  // Rejected: too few or too many parts, an octet over 255, an empty part, letters, a trailing
  // blank and a five-digit part.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", "01234.1.1.1"})
    EXPECT_FALSE(parseIpv4(bad)) << bad;
  EXPECT_EQ(prefixLength(maskOf(24)), 24);
  EXPECT_EQ(prefixLength(0), 0);
  EXPECT_EQ(prefixLength(0xffffffffu), 32);
  // A mask whose ones are not contiguous has no prefix length and gives -1.
  EXPECT_EQ(prefixLength(ip("255.0.255.0")), -1);
}

TEST(LanScan, TargetsByPrefix) {
  struct Case {
    const char* local;
    int prefix;
    bool scanned;
    const char* broadcast;
    size_t hosts;
    const char* first;
    // Nets wider than /22 (here /21, /16 and /8) scan only the /24 around the PC but keep their
    // own broadcast. A /22 scans all 1022 hosts except the local one, giving 1021. A /30 leaves
    // only .2 once the local .1 is taken out.
    const char* last;
  } cases[] = {
      {"192.168.1.20", 24, true, "192.168.1.255", 253, "192.168.1.1", "192.168.1.254"},
      {"10.0.5.7", 16, true, "10.0.255.255", 253, "10.0.5.1", "10.0.5.254"},  // the /24 around the PC
      {"10.0.5.7", 21, true, "10.0.7.255", 253, "10.0.5.1", "10.0.5.254"},
      {"10.0.5.7", 22, true, "10.0.7.255", 1021, "10.0.4.1", "10.0.7.254"},
      {"10.9.9.9", 8, true, "10.255.255.255", 253, "10.9.9.1", "10.9.9.254"},
      {"192.168.1.1", 30, true, "192.168.1.3", 1, "192.168.1.2", "192.168.1.2"},
      {"192.168.1.1", 31, false, "", 0, "", ""},
      {"192.168.1.1", 32, false, "", 0, "", ""},
      {"10.1.2.3", 7, false, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    // The fields are the adapter name, the local address, the network address and the mask.
    ScanNet n{"eth0", ip(c.local), ip(c.local) & maskOf(c.prefix), maskOf(c.prefix)};
    auto t = scanTargets(n);
    ASSERT_EQ(t.has_value(), c.scanned) << c.local << "/" << c.prefix;
    if (!t) continue;
    EXPECT_EQ(ipv4Text(t->broadcast), c.broadcast);
    EXPECT_EQ(t->hosts.size(), c.hosts) << c.local << "/" << c.prefix;
    EXPECT_EQ(ipv4Text(t->hosts.front()), c.first);
    EXPECT_EQ(ipv4Text(t->hosts.back()), c.last);
    EXPECT_TRUE(std::ranges::is_sorted(t->hosts));
    // The local address is never probed.
    EXPECT_EQ(std::ranges::find(t->hosts, n.local), t->hosts.end());
  }
  // A mask whose ones are not contiguous gives no targets.
  EXPECT_FALSE(scanTargets({"odd", ip("10.0.0.1"), ip("10.0.0.0"), ip("255.0.255.0")}));
}

TEST(LanScan, SrchReplies) {
  struct Case {
    const char* bytes;
    bool ok;
    const char* name;
    const char* type;
  } cases[] = {
      {"HTTP/1.1 200 Ok\nhost-id:1\nhost-type:PS5\nhost-name:Sala\n", true, "Sala", "PS5"},
      {"  HTTP/1.1 620 Server Standby \r\nHost-Type : PS4 \r\nHOST-NAME:  Quarto  \r\n", true, "Quarto", "PS4"},
      {"HTTP/1.1 200 Ok\nhost-name:Sem tipo\n", false, "", ""},
      {"HTTP/1.1 403 Forbidden\nhost-type:PS5\n", false, "", ""},
      {"HTTP/1.0 200 Ok\nhost-type:PS5\n", false, "", ""},
      {"SRCH * HTTP/1.1\nhost-type:PS5\n", false, "", ""},
      {"HTTP/1.1 200", false, "", ""},
      {"", false, "", ""},
      {"HTTP/1.1 200 Ok\nhost-type:PS5:extra\nsem dois pontos\n", true, "", "PS5:extra"},
  };
  for (const auto& c : cases) {
    auto r = parseSrchReply(c.bytes);
    ASSERT_EQ(r.has_value(), c.ok) << c.bytes;
    if (!r) continue;
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->type, c.type);
  }
  // A 100000-character name still parses.
  std::string huge = "HTTP/1.1 200 Ok\nhost-type:PS5\nhost-name:" + std::string(100000, 'x') + "\n";
  EXPECT_TRUE(parseSrchReply(huge));
  // The explicit length keeps the embedded NUL bytes in the string.
  std::string binary("HTTP/1.1 200 Ok\n\0\xff\xfe host-type:\0\n", 32);
  (void)parseSrchReply(binary);  // must not crash
}

TEST(LanScan, VpnAdaptersInNetworkOrderOnce) {
  std::vector<ScanNet> nets = {{"eth0", 1, 0, 0},          {"NordLynx", 2, 0, 0}, {"tailscale0", 3, 0, 0},
                               {"NordLynx", 4, 0, 0},      {"wlan0", 5, 0, 0},    {"ProtonVPN TUN", 6, 0, 0},
                               {"nordlynx-test", 7, 0, 0}};
  // The second "NordLynx" is listed once. The others keep the order of the list, and eth0 and
  // wlan0 are not reported.
  EXPECT_EQ(vpnAdapters(nets), (std::vector<std::string>{"NordLynx", "tailscale0", "ProtonVPN TUN", "nordlynx-test"}));
  EXPECT_TRUE(vpnAdapters({{"eth0", 1, 0, 0}, {"enp3s0", 2, 0, 0}}).empty());
}


// Whole scans on 127.0.0.0/24: consoles on .9 and .40 answer (the first reply per address kept, an
// oversized and a malformed datagram ignored, a well-formed answer from another port ignored),
// results come sorted, nothing leaves the loopback.
TEST(LanScan, ScanAgainstLoopbackResponders) {
  Responder ps5("127.0.0.40", 0, {"HTTP/1.1 200 Ok\nhost-type:PS5\nhost-name:Sala\n",
                                   "HTTP/1.1 200 Ok\nhost-type:PS5\nhost-name:Segunda resposta\n"});
  // The same port on another address: every host is probed on one port.
  uint16_t port = ps5.port();
  // ps4 first sends 4000 bytes and then "lixo", so only its third datagram is a reply.
  Responder ps4("127.0.0.9", port, {std::string(4000, 'x'), "lixo", "HTTP/1.1 620 Standby\nhost-type:PS4\nhost-name:Quarto\n"});
  Responder stray("127.0.0.77", port, {"HTTP/1.1 200 Ok\nhost-type:PS5\nhost-name:Outra porta\n"}, true);
  ps5.start();
  ps4.start();
  stray.start();

  std::atomic<int> elsewhere{0};
  // elsewhere counts the datagrams the scan aimed outside the loopback.
  ScanParts parts = testsupport::loopbackScan("lo-teste", port, elsewhere);
  auto found = scanPlayStations(parts, 600ms);
  ASSERT_EQ(found.size(), 2u);
  // .9 comes before .40, so results are ordered by address value, not by text.
  EXPECT_EQ(found[0], (FoundPs{"127.0.0.9", "Quarto", "PS4"}));
  EXPECT_EQ(found[1], (FoundPs{"127.0.0.40", "Sala", "PS5"}));
  auto probes = ps5.probes();
  ASSERT_FALSE(probes.empty());
  std::set<std::string> kinds(probes.begin(), probes.end());
  // ps5 received both probe texts.
  EXPECT_EQ(kinds, (std::set<std::string>{std::string(kPs5Probe), std::string(kPs4Probe)}));
  EXPECT_GT(elsewhere.load(), 0);  // the limited broadcast was asked for and held back
}
