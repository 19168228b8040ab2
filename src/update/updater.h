// The application's self-update: a signed manifest names the latest build; when it is newer than the
// running one, its executable is downloaded beside the running one (checked for size and SHA-256 while
// it streams) and then swapped in by renaming, so the next start runs it. Every state change goes to
// a callback (the state document's update section). fetchSetup downloads the full installer the same
// way from its own signed manifest.
//
// Threads: check and download may be called from different workers; a second call while one runs
// returns at once. Locks: one, over the state, the accepted manifest, the ready file and the busy
// mark; the callbacks are called outside it, in the order of one worker's changes.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace marvane::update {

struct Manifest {
  std::int64_t version = 0;
  std::string url;
  std::string sha256;
  std::int64_t size = 0;
  std::vector<std::string> notes;
  std::string date;
  std::string sig;
};

// A manifest document; a field of the wrong type is an error.
Result<Manifest> parseManifest(std::string_view json);
// The text the signature covers: kind ("tovra-update" or "tovra-setup"), version, lower-case sha256,
// size and url, each ended by "\n".
std::string signedText(std::string_view kind, const Manifest& m);
// The number after the last "." (the whole text without one), blanks trimmed; 0 when not a number.
std::int64_t parseVersion(std::string_view text);

struct UpdateState {
  std::string status;
  std::int64_t current = 0;
  std::int64_t latest = 0;
  std::vector<std::string> notes;
  int progress = 0;
  std::string error;
  bool operator==(const UpdateState&) const = default;
  // The document's form: latest, notes and error left out when empty.
  nlohmann::json toJson() const;
};

struct UpdaterConfig {
  std::string base;          // the service base URL
  std::int64_t current = 0;  // the running build number
  std::string exe;           // the running executable's full path
  std::string key;           // the Ed25519 public key, standard base64; empty disables updates
  std::function<void(const UpdateState&)> onState;
  std::function<void(const std::string&)> log;  // lines without the "atualização: " prefix
  std::chrono::milliseconds manifestTimeout{30000};
  std::chrono::milliseconds downloadTimeout{900000};
  // Called as the swap reaches each step ("keep-old", "replace", "done"); tests stop the process there.
  std::function<void(std::string_view step)> onStep;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  bool enabled() const;
  // Removes leftovers of an interrupted update (exe + ".old", exe + ".new"); "idle" or "disabled".
  void init();
  UpdateState state();

  // Whether a newer build is published.
  Result<bool> check(std::stop_token stop = {});
  // Downloads the accepted build to exe + ".new" (once: a ready file is kept).
  Status download(std::stop_token stop = {});
  // Keeps the running executable as exe + ".old" and puts exe + ".new" in its place; a failure leaves
  // the running one where it was.
  Status swap();

  // This process is the previous version brought back because the new one did not start.
  void reportFailedStart();

  Status verify(const Manifest& m) const;
  Status verifySetup(const Manifest& m) const;
  // The installer of base's setup manifest, checked, at dest.
  Result<Manifest> fetchSetup(std::stop_token stop, const std::string& base, const std::string& dest);

  const UpdaterConfig& config() const { return config_; }

 private:
  class BusyMark;
  Status verifyAs(std::string_view kind, const Manifest& m, const char* badSig, const char* badFields) const;
  Result<Manifest> fetchManifest(std::stop_token stop);
  // Applies a change under the lock and reports the new state after releasing it.
  void change(const std::function<void(UpdateState&)>& edit);
  void log(const std::string& line);
  Status downloadFailed(const std::string& message, const std::string& inner);

  const UpdaterConfig config_;
  std::mutex mu_;
  UpdateState state_;
  std::optional<Manifest> manifest_;
  std::string ready_;
  bool busy_ = false;
};

}  // namespace marvane::update
