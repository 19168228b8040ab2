/*
 * Finds consoles on the local networks over UDP. Each adapter's network becomes a list of target
 * hosts, and each usable adapter gets one socket shared by a sender task and a receiver task. The
 * sender runs at most two probe passes and then waits out the deadline. The receiver reads
 * datagrams until the same deadline and keeps only those from the two probe ports that parse as
 * SRCH replies, storing them in a locked map keyed by address. Once the task group is stopped and
 * every socket is closed, the map gives the consoles sorted by address.
 */
#include "core/lan_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/tasks.h"
#include "base/text.h"

namespace marvane {

using Clock = std::chrono::steady_clock;

int prefixLength(Ipv4 mask) {
  int n = 0;
  while (n < 32 && (mask & (0x80000000u >> n))) ++n;
  // The n == 0 case is split off because shifting a 32-bit value by 32 is undefined.
  Ipv4 plain = n == 0 ? 0 : ~Ipv4(0) << (32 - n);
  return mask == plain ? n : -1;
}

std::optional<ScanTargets> scanTargets(const ScanNet& net) {
  int prefix = prefixLength(net.mask);
  // A -1 from prefixLength is rejected here as well. Stopping at /30 keeps first <= last below,
  // since a /30 still has two hosts. Stopping at /8 bounds the size computed next.
  if (prefix < 8 || prefix > 30) return std::nullopt;
  ScanTargets t;
  Ipv4 base = net.net & net.mask;
  t.broadcast = base | ~net.mask;
  Ipv4 first = base + 1, last = t.broadcast - 1;
  // Example: a /24 gives 256 and a /22 gives 1024, so both are probed whole. A /21 gives 2048 and
  // falls back to hosts .1 to .254 of the /24 holding the adapter's address, while the broadcast
  // stays the whole network's.
  uint64_t size = uint64_t(1) << (32 - prefix);
  if (size > 1026) {  // a wide network: only the /24 around the own address
    Ipv4 around = net.local & 0xffffff00u;
    first = around + 1;
    last = around + 254;
  }
  t.hosts.reserve(last - first + 1);
  // The loop counts upward, so hosts come out ascending, and the adapter's own address is never
  // probed.
  for (Ipv4 h = first; h <= last; ++h)
    if (h != net.local) t.hosts.push_back(h);
  return t;
}

// Only the first line is checked for the status, so it must start with "HTTP/1.1 " but " 200" or "
// 620" may appear anywhere on it. Keys are compared lower-cased, so "Host-Type" counts, and a
// repeated key keeps its last value. A host-type line with an empty value still counts as typed.
std::optional<SrchReply> parseSrchReply(std::string_view bytes) {
  auto nl = bytes.find('\n');
  std::string_view first = trimSpace(bytes.substr(0, nl));
  if (first.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
  if (first.find(" 200") == std::string_view::npos && first.find(" 620") == std::string_view::npos) return std::nullopt;
  SrchReply r;
  bool typed = false;
  // A reply with no newline has no header lines, so it always fails below for want of a host-type.
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : bytes.substr(nl + 1);
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto colon = line.find(':');
    // Lines without a colon, such as blank lines, are skipped rather than ending the parse.
    if (colon == std::string_view::npos) continue;
    std::string key = toLower(trimSpace(line.substr(0, colon)));
    std::string_view value = trimSpace(line.substr(colon + 1));
    if (key == "host-name") r.name = value;
    else if (key == "host-type") {
      r.type = value;
      typed = true;
    }
  }
  if (!typed) return std::nullopt;
  return r;
}

// Hints match anywhere in the lower-cased adapter name. An adapter name listed twice appears once,
// at its first place.
std::vector<std::string> vpnAdapters(const std::vector<ScanNet>& nets) {
  static constexpr std::string_view kHints[] = {"vpn",       "radmin",  "hamachi",   "zerotier", "tap-windows", "wireguard",
                                                "wintun",    "nordlynx", "warp",     "tailscale", "proton",     "surfshark",
                                                "expressvpn", "fortinet", "anyconnect", "softether"};
  std::vector<std::string> out;
  for (const auto& n : nets) {
    std::string lower = toLower(n.name);
    bool hinted = std::ranges::any_of(kHints, [&](std::string_view h) { return lower.find(h) != std::string::npos; });
    if (hinted && std::ranges::find(out, n.name) == out.end()) out.push_back(n.name);
  }
  return out;
}

// The limited broadcast and the network's broadcast are sent before any host and regardless of the
// deadline. Results of sendTo are discarded, so a failed send does not stop the pass.
void sendProbePass(ScanSocket& sock, const ScanParts& parts, const ScanTargets& t, Clock::time_point deadline) {
  auto both = [&](Ipv4 to) {
    (void)sock.sendTo(to, parts.ps5Port, kPs5Probe);
    (void)sock.sendTo(to, parts.ps4Port, kPs4Probe);
  };
  both(0xffffffffu);
  both(t.broadcast);
  for (size_t i = 0; i < t.hosts.size() && Clock::now() < deadline; ++i) {
    both(t.hosts[i]);
    // With 254 hosts and the default 5 ms, this pauses 7 times (after hosts 32, 64 … 224), about
    // 35 ms per pass. A zero pause skips the sleep.
    if ((i + 1) % 32 == 0 && parts.pausePer32.count() > 0) std::this_thread::sleep_for(parts.pausePer32);
  }
}

namespace {

// The record of replies heard during one scan; the first reply per address wins.
class Heard {
 public:
  // try_emplace leaves an existing entry untouched, so the same address heard twice, even on two
  // adapters, keeps its first reply.
  void add(Ipv4 from, SrchReply r) {
    std::lock_guard lock(mu_);
    found_.try_emplace(from, FoundPs{ipv4Text(from), std::move(r.name), std::move(r.type)});
  }
  // Copies under the lock, so a receiver still adding cannot change the map mid-copy.
  std::vector<FoundPs> sorted() {
    std::lock_guard lock(mu_);
    std::vector<FoundPs> out;
    for (auto& [addr, f] : found_) out.push_back(f);  // the map is ordered by address
    return out;
  }

 private:
  std::mutex mu_;
  std::map<Ipv4, FoundPs> found_;
};

// Runs at most two passes, each followed by a rest of a third of the timeout or of what is left.
// It then sleeps to the deadline, so the sender lasts as long as its receiver. Example: a 3000 ms
// timeout gives a pass, 1000 ms, a pass, 1000 ms, then whatever is left.
void sendProbes(ScanSocket& sock, const ScanParts& parts, const ScanTargets& t, Clock::time_point deadline,
                std::chrono::milliseconds timeout) {
  for (int pass = 0; pass < 2 && Clock::now() < deadline; ++pass) {
    sendProbePass(sock, parts, t, deadline);
    auto rest = std::min<Clock::duration>(deadline - Clock::now(), timeout / 3);
    if (rest > Clock::duration::zero()) std::this_thread::sleep_for(rest);
  }
  if (auto left = deadline - Clock::now(); left > Clock::duration::zero()) std::this_thread::sleep_for(left);
}

void receiveReplies(ScanSocket& sock, const ScanParts& parts, Clock::time_point deadline, Heard& heard) {
  while (Clock::now() < deadline) {
    Ipv4 from = 0;
    uint16_t port = 0;
    // The 200 ms wait bounds how far past the deadline the loop can run. An error result or a
    // time-out just loops again.
    auto got = sock.receive(std::chrono::milliseconds(200), from, port);
    if (!got || !*got) continue;
    if (port != parts.ps5Port && port != parts.ps4Port) continue;  // not a console's discovery answer
    if (auto reply = parseSrchReply(**got)) heard.add(from, std::move(*reply));
  }
}

}  // namespace

// One deadline, fixed before any network is listed, is shared by every sender and receiver.
std::vector<FoundPs> scanPlayStations(const ScanParts& parts, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Heard heard;
  {
    TaskGroup workers("busca própria");  // joined at the end of this block
    // Sockets are kept here as well as in the tasks so they can be closed once the tasks are
    // stopped.
    std::vector<std::shared_ptr<ScanSocket>> sockets;
    // A missing localNets function means no networks and an empty result.
    for (const auto& net : parts.localNets ? parts.localNets() : std::vector<ScanNet>{}) {
      auto targets = scanTargets(net);
      // Networks with an unusable mask are skipped without a log line.
      if (!targets) continue;
      auto opened = parts.open(net.local);
      if (!opened) {
        logf("busca: não deu para usar o adaptador {}: {}", quote(net.name), opened.error().text());
        continue;
      }
      // The shared pointer lets the sender task and the receiver task hold the same socket.
      std::shared_ptr<ScanSocket> sock = std::move(*opened);
      sockets.push_back(sock);
      // parts and heard are captured by reference. Both outlive the tasks because the group is
      // joined before this block ends.
      workers.run("envio", [sock, &parts, t = std::move(*targets), deadline, timeout] {
        sendProbes(*sock, parts, t, deadline, timeout);
      });
      workers.run("recepção", [sock, &parts, deadline, &heard] { receiveReplies(*sock, parts, deadline, heard); });
    }
    workers.stopAll();
    for (auto& s : sockets) s->close();
  }
  // Read after the block, when no receiver can add any more.
  return heard.sorted();
}

}  // namespace marvane
