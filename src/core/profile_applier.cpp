/*
 * Builds the ladder of profile documents offered to the engine and runs the offer loop. Each rung
 * is built only when reached, converted for Xbox when that flag is set, written atomically to the
 * one target file and offered with set_profile. The first accepted rung ends the loop. The applier
 * then records whether the engine watches situations itself and, when a rung from the fallback
 * list was accepted, keeps that document for later applies.
 */
#include "core/profile_applier.h"

#include <fmt/format.h>

#include "base/log.h"
#include "core/profile_apply.h"
#include "platform/files.h"

namespace marvane {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
constexpr const char* kGtaVi = "tovra-gta-vi-ps5";
}

// Rungs go in this order: the base with the user's sensitivities, then without the aiming value,
// then the plain base, then the factory document, then one rung per fallback for the kGtaVi id.
// Example: aim 80, factor 1.0 and a differing factory, for another id, give three rungs: with
// sensitivities, without aim, factory.
CandidateLadder::CandidateLadder(std::string base, bool fallbackInUse, std::optional<std::string> factory,
                                 const std::string& id, int aim, double factor, const std::vector<std::string>& fallbacks)
    : base_(std::move(base)), factory_(std::move(factory)), aim_(aim), factor_(factor), fallbacks_(fallbacks) {
  steps_.push_back({Step::kWithSens, 0});
  if (aim >= 1 && aim != 100) steps_.push_back({Step::kWithoutAim, 0});
  // At a factor of 1.001 or less, withSens changes only the aiming value, so an earlier rung
  // already equals the plain base and this one would repeat it.
  if (factor > 1.001) steps_.push_back({Step::kBase, 0});
  // The user has overrides: the factory document with the same sensitivities.
  if (!fallbackInUse && factory_ && *factory_ != base_) steps_.push_back({Step::kFactory, 0});
  // Fallback rungs are offered as they are, without the user's sensitivities, and are marked so
  // apply() can keep the accepted one.
  if (id == kGtaVi)
    for (size_t i = 0; i < fallbacks.size(); ++i) steps_.push_back({Step::kFallback, i});
}

// steps_.at throws for an index of size() or more.
ProfileCandidate CandidateLadder::at(size_t i) const {
  auto [step, n] = steps_.at(i);
  switch (step) {
    case Step::kWithSens: return {withSens(base_, aim_, factor_)};
    case Step::kWithoutAim: return {withSens(base_, 0, factor_)};
    case Step::kBase: return {base_};
    case Step::kFactory: return {withSens(*factory_, aim_, factor_)};
    // fallbacks_ is a reference, so the vector passed to the constructor must outlive the ladder.
    case Step::kFallback: return {fallbacks_[n], true};
  }
  return {};
}

std::vector<ProfileCandidate> profileCandidates(const std::string& base, bool fallbackInUse,
                                                const std::optional<std::string>& factory, const std::string& id,
                                                int aim, double factor, const std::vector<std::string>& fallbacks) {
  CandidateLadder ladder(base, fallbackInUse, factory, id, aim, factor, fallbacks);
  std::vector<ProfileCandidate> out;
  for (size_t i = 0; i < ladder.size(); ++i) out.push_back(ladder.at(i));
  return out;
}

ProfileApplier::ProfileApplier(Hub& hub, EngineCall call, ProfileKeeper& profiles, std::string dataDir,
                               std::vector<std::string> fallbacks)
    : hub_(hub), call_(std::move(call)), profiles_(profiles), dataDir_(std::move(dataDir)), fallbacks_(std::move(fallbacks)) {}

std::optional<std::string> ProfileApplier::fallback() {
  std::lock_guard lock(mu_);
  return fallback_;
}

void ProfileApplier::clearFallback() {
  std::lock_guard lock(mu_);
  fallback_.reset();
}

// Uses the same path rule as apply(). With no profile in use the id is empty, giving ".json" or,
// on Xbox, "-xbox.json".
std::string ProfileApplier::targetFile() {
  auto info = profiles_.inUse();
  std::string id = info ? info->id : std::string();
  if (xboxPlatform().load()) id = xboxProfileId(id);
  return platform::joinPath(platform::joinPath(dataDir_, "user"), id + ".json");
}

Status ProfileApplier::apply() {
  // Held for the whole loop so two applies cannot interleave writes and offers of the one target
  // file.
  std::lock_guard serial(applyMu_);
  const std::string folder = platform::joinPath(dataDir_, "user");
  if (auto st = platform::mkdirAll(folder); !st)
    return fail(errf(500, "PROFILE_WRITE", "Não consegui gravar o perfil de teclas: " + st.error().text()));
  Settings settings;
  // The settings are copied out, so no hub lock is held during the engine calls.
  hub_.read([&](const State& s) { settings = s.settings; });
  const int aim = settings.aimSens;
  const double factor = profileSensFactor(settings);
  auto info = profiles_.inUse();
  if (!info) return fail(errf(500, "PROFILE_INVALID", "Perfil ilegível: nenhum perfil em uso"));
  auto fb = fallback();
  ProfileStore& store = profiles_.store();
  // A kept fallback replaces the effective document as the base, and its presence also leaves out
  // the factory rung.
  const std::string base = fb ? *fb : store.effective(info->id);
  CandidateLadder candidates(base, fb.has_value(), store.factory(info->id), info->id, aim, factor, fallbacks_);

  const bool xbox = xboxPlatform().load();
  const std::string target = platform::joinPath(folder, (xbox ? xboxProfileId(info->id) : info->id) + ".json");
  std::optional<Error> last;
  for (size_t i = 0; i < candidates.size(); ++i) {
    ProfileCandidate candidate = candidates.at(i);
    std::string bytes = xbox ? xboxProfile(candidate.document) : std::move(candidate.document);
    // A write failure ends the loop at once, unlike an engine refusal, which moves on to the next
    // rung.
    if (auto st = platform::writeFileAtomic(target, bytes, 0600); !st)
      return fail(errf(500, "PROFILE_WRITE", "Não consegui gravar o perfil de teclas: " + st.error().text()));
    auto r = call_("set_profile", json{{"path", target}}, 15s);
    if (!r) {
      logf("set_profile: o motor recusou a tentativa {} ({})", i + 1, r.error().text());
      last = r.error();
      continue;
    }
    logf("set_profile: perfil aceito (tentativa {} de {}, mira {}%, sensibilidade extra no perfil {:.2f}x)", i + 1,
         candidates.size(), aim, factor);
    // Detected by the key appearing anywhere in the written text; on Xbox the flag is always
    // cleared. exchange makes the log line appear only when the flag turns on.
    bool watch = !xbox && bytes.find("\"seat_watch\"") != std::string::npos;
    if (watch && !engineWatch_.exchange(true))
      logf("troca automática: feita pelo motor (seat_watch/menu_watch); detecção do app desligada");
    if (!watch) engineWatch_.store(false);
    if (candidate.fallback && i > 0) {
      std::lock_guard lock(mu_);
      // The bytes kept are the ones written, so on Xbox they are already in converted form.
      fallback_ = bytes;
    }
    return {};
  }
  // last is always set here: there is always at least one rung, and the loop only falls through
  // after recording a refusal.
  return fail(*last);
}

}  // namespace marvane
