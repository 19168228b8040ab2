// Sending the selected profile to the engine: the document the engine loads is written to one file in
// the data folder ("user/<id>.json") and offered with `set_profile`; when the engine refuses it, the
// next of a ladder of candidates is tried (without the aiming value, the plain effective document, the
// factory document with the user's sensitivities, and for GTA VI the older documents for older
// engines).
//
// Threads: apply() runs on API requests (Play) and on background tasks (a profile edit or a settings
// change during a session); writes of the one target file and their offers never interleave (applyMu_).
// Locks: applyMu_ → mu_ → the hub's lock; engine requests are made with applyMu_ held only.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/engine_host.h"
#include "core/hub.h"
#include "core/profile_keeper.h"

namespace marvane {

struct ProfileCandidate {
  std::string document;
  bool fallback = false;  // one of the older GTA VI documents
};

// The candidates for a base document, in the order they are offered, each built only when asked
// for: the engine usually accepts the first, and building one means parsing the whole document.
class CandidateLadder {
 public:
  CandidateLadder(std::string base, bool fallbackInUse, std::optional<std::string> factory, const std::string& id,
                  int aim, double factor, const std::vector<std::string>& fallbacks);
  size_t size() const { return steps_.size(); }
  ProfileCandidate at(size_t i) const;

 private:
  enum class Step { kWithSens, kWithoutAim, kBase, kFactory, kFallback };
  std::string base_;
  std::optional<std::string> factory_;
  int aim_;
  double factor_;
  const std::vector<std::string>& fallbacks_;
  std::vector<std::pair<Step, size_t>> steps_;
};

// Every candidate built at once (for tests and diagnostics).
std::vector<ProfileCandidate> profileCandidates(const std::string& base, bool fallbackInUse,
                                                const std::optional<std::string>& factory, const std::string& id,
                                                int aim, double factor, const std::vector<std::string>& fallbacks);

class ProfileApplier {
 public:
  // One engine request, with engine failures as API errors (the engine host's `call`).
  using EngineCall = std::function<Result<nlohmann::json>(const std::string& method,
                                                          const std::optional<nlohmann::json>& params,
                                                          std::chrono::milliseconds timeout)>;
  ProfileApplier(Hub& hub, EngineCall call, ProfileKeeper& profiles, std::string dataDir,
                 std::vector<std::string> fallbacks);

  // Writes and offers the candidates until the engine accepts one; the last engine error when it
  // accepts none; 500 "PROFILE_WRITE" when the file cannot be written.
  Status apply();

  // The older GTA VI document the engine last accepted for this selection, or nothing.
  std::optional<std::string> fallback();
  void clearFallback();
  // True while the accepted document lets the engine switch situations by itself.
  bool engineWatch() const { return engineWatch_.load(); }
  // The file the engine is given for the profile in use.
  std::string targetFile();

 private:
  Hub& hub_;
  EngineCall call_;
  ProfileKeeper& profiles_;
  const std::string dataDir_;
  const std::vector<std::string> fallbacks_;
  std::mutex applyMu_;  // one write-and-offer sequence at a time
  std::mutex mu_;       // guards fallback_
  std::optional<std::string> fallback_;
  std::atomic<bool> engineWatch_{false};
};

}  // namespace marvane
