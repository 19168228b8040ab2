/*
 * Finds consoles by asking the engine, with an own UDP scan as a fallback for PlayStation
 * searches. discover marks the hub as searching for the whole call, starts the own scan on tasks_
 * beside the engine request, and waits for it only when the engine answers DISCOVERY_NONE.
 * discoverByScan then either asks the engine again for each IP the scan found or turns the failure
 * into advice about firewall, VPN or network layout. systemScanParts gives the scan real adapters
 * and sockets through platform UDP.
 */
#include "core/discovery.h"

#include <fmt/format.h>

#include <future>

#include "base/log.h"
#include "base/text.h"
#include "core/engine_messages.h"
#include "core/profile_apply.h"
#include "core/status_map.h"
#include "platform/udp.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The engine call's limit is much longer than the 4 s search the engine is asked to run.
constexpr auto kDiscoverTimeout = 40s;
constexpr auto kOwnSearchTime = 3s;

// Only an API error with the DISCOVERY_NONE code counts as "no console found"; other errors are
// passed on unchanged.
bool isNone(const Error& e) {
  auto* api = e.as<ApiError>();
  return api && api->code == "DISCOVERY_NONE";
}

std::string adapterList(const std::vector<ScanNet>& nets) {
  std::string out;
  for (const auto& n : nets) {
    if (!out.empty()) out += ", ";
    out += quote(n.name) + " /" + std::to_string(std::max(0, prefixLength(n.mask)));
  }
  return out;
}

// A platform socket seen as the search's socket.
class SystemSocket : public ScanSocket {
 public:
  explicit SystemSocket(std::unique_ptr<platform::UdpSocket> s) : s_(std::move(s)) {}
  Status sendTo(Ipv4 to, uint16_t port, std::string_view bytes) override { return s_->sendTo(to, port, bytes); }
  Result<std::optional<std::string>> receive(std::chrono::milliseconds wait, Ipv4& from, uint16_t& fromPort) override {
    return s_->receive(wait, from, fromPort);
  }
  void close() override { s_->close(); }

 private:
  std::unique_ptr<platform::UdpSocket> s_;
};

}  // namespace

ScanParts systemScanParts() {
  ScanParts p;
  p.localNets = [] {
    std::vector<ScanNet> nets;
    for (const auto& a : platform::adapterAddresses()) nets.push_back({a.name, a.address, a.address & a.mask, a.mask});
    return nets;
  };
  p.open = [](Ipv4 local) -> Result<std::unique_ptr<ScanSocket>> {
    auto s = platform::UdpSocket::bind(local);
    if (!s) return fail(s.error());
    return std::unique_ptr<ScanSocket>(new SystemSocket(std::move(*s)));
  };
  return p;
}

void Discovery::setConsoles(const json& payload) {
  auto list = decodeConsoles(payload);
  if (!list) return;
  hub_.update([&](State& s) { setConsolesIn(s, std::move(*list)); });
}

Status Discovery::discover(const std::string& manualIp) {
  // On Xbox the readiness check, when provided, can stop the search before the hub is touched.
  if (xboxPlatform().load() && xboxReady_)
    if (auto st = xboxReady_(); !st) return st;
  json params{{"timeout_ms", 4000}};
  std::string typed(trimSpace(manualIp));
  if (!typed.empty()) params["manual_ip"] = typed;
  bool xbox = false;
  hub_.update([&](State& s) {
    s.searching = true;
    xbox = s.platform == "xbox";
  });
  // Its destructor clears the searching flag on every return path, including errors.
  struct Done {
    Hub& hub;
    ~Done() { hub.update([](State& s) { s.searching = false; }); }
  } done{hub_};

  // The own search runs beside the engine's and is waited for only when the engine finds nothing.
  std::optional<std::future<std::vector<FoundPs>>> own;
  // Skipped when an IP was typed, on Xbox, or when the own search is switched off.
  if (typed.empty() && !xbox && ownSearch_) {
    auto promise = std::make_shared<std::promise<std::vector<FoundPs>>>();
    own = promise->get_future();
    // If tasks_ refuses the job the future is dropped, so no fallback is waited for. The promise
    // is shared so it lives until the job sets it.
    if (!tasks_.run("busca própria", [this, promise] { promise->set_value(scanPlayStations(parts_, kOwnSearchTime)); }))
      own.reset();
  }

  Result<json> result = engine_.call("discover_consoles", params, kDiscoverTimeout);
  // On Xbox the retry hook gets the first result and a way to repeat the same call.
  if (xbox && xboxRetry_)
    result = xboxRetry_(std::move(result), [&] { return engine_.call("discover_consoles", params, kDiscoverTimeout); });
  // The scan result is waited for only here. A future obtained from a promise does not block when
  // dropped, so a successful engine call returns without waiting for it.
  if (!result && isNone(result.error()) && own) result = discoverByScan(own->get());
  if (!result) {
    // After a final "none", the console list becomes empty rather than keeping stale entries.
    if (isNone(result.error())) hub_.update([](State& s) { s.consoles = std::vector<Console>{}; });
    return fail(result.error());
  }
  setConsoles(*result);
  return {};
}

Result<json> Discovery::discoverByScan(const std::vector<FoundPs>& found) {
  if (!found.empty()) {
    for (const auto& ps : found) {
      logf("busca: o broadcast do motor não achou nada, mas a busca própria achou {} ({}); pedindo ao motor pelo IP",
           ps.name, ps.ip);
      auto r = engine_.call("discover_consoles", json{{"timeout_ms", 4000}, {"manual_ip", ps.ip}}, kDiscoverTimeout);
      // The first answer that is a success or a different error is returned; only further "none"
      // answers move on to the next IP.
      if (r || !isNone(r.error())) return r;
    }
    // Every found IP still gave "none": the console answered the own scan but not the engine, so
    // the advice names the first one found.
    return fail(errf(409, "DISCOVERY_NONE",
                     "O PS5 \"" + found[0].name + "\" respondeu em " + found[0].ip +
                         ", mas o motor do Stravo não recebe a resposta. Libere o stravo-engine no Firewall do Windows "
                         "(Permitir um aplicativo pelo Firewall, marque Privada e Pública) e clique em Procurar de novo."));
  }
  std::vector<ScanNet> nets = parts_.localNets ? parts_.localNets() : std::vector<ScanNet>{};
  logf("busca: o motor e a busca própria não acharam console; adaptadores: {}", adapterList(nets));
  // Without any console found, a VPN adapter gets its own advice before the general network
  // advice.
  auto vpns = vpnAdapters(nets);
  if (!vpns.empty()) {
    std::string names;
    for (const auto& v : vpns) names += (names.empty() ? "" : ", ") + v;
    return fail(errf(409, "DISCOVERY_NONE",
                     "Nenhum PS5 respondeu, e este PC está com uma VPN ligada (" + names +
                         "). Muitas VPNs bloqueiam a rede de casa enquanto estão ligadas: desligue a VPN (ou ative "
                         "\"permitir acesso à rede local\" nela) e clique em Procurar de novo. Se não resolver, digite o "
                         "IP do PS5 (no PS5: Configurações > Rede > Status da conexão)."));
  }
  return fail(errf(409, "DISCOVERY_NONE",
                   "Nenhum PS5 respondeu. Confira se ele está ligado (ou em repouso com \"Permanecer conectado à "
                   "internet\" ativado) e no MESMO roteador do PC. Se o PC está no cabo e o PS5 no Wi-Fi, o cabo e o "
                   "Wi-Fi precisam ser do mesmo aparelho: com modem da operadora e um roteador separado, ligue o cabo "
                   "do PC no roteador que faz o Wi-Fi. Ou digite o IP do PS5 (no PS5: Configurações > Rede > Status da "
                   "conexão)."));
}

}  // namespace marvane
