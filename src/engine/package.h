// Signed packages from the vendor's service: the standard engine, the enhanced engine and the Xbox
// runtime. Each is described by a small JSON manifest signed with Ed25519; a package is installed
// only when the signature, the manifest's limits, the archive's size and SHA-256 (hashed while it
// streams to disk) and every archive entry's path pass. The archive's wanted files go into a fresh
// "<folder>.new", which is stamped with its version and then swapped into place.
//
// A swap keeps the old folder as "<folder>.old" until the new one is in place, so a process killed
// at any step leaves either the old package or the new one; recoverPackage() (called before every
// install and when the installed copy is looked up) finishes or undoes a swap that was cut short and
// removes the leftovers.
//
// Threads: every function may be called from any thread; two installs of the same package must not
// run at once (the callers serialise them).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace marvane::engine {

struct PackageKind {
  std::string manifest;            // the manifest's file name on the service, "motor.json"
  std::string kind;                // the first signed line, "tovra-engine"
  std::string folder;              // the install folder's name under the data root
  std::uint64_t sizeLimit = 0;     // the largest archive accepted, in bytes
  std::vector<std::string> files;  // names taken from the archive's root; empty: every file
  std::string required;            // a file the archive must hold; empty: none
};
const PackageKind& standardEngine();
const PackageKind& enhancedEngine();
const PackageKind& xboxRuntime();

struct Manifest {
  std::string name;
  std::string url;
  std::string sha256;
  std::int64_t size = 0;
  std::string date;
  std::string sig;
};

// A manifest document; a field of the wrong type is an error.
Result<Manifest> parseManifest(std::string_view json);
// The text the signature covers: kind, name, lower-case sha256, size and url, each ended by "\n".
std::string signedText(std::string_view kind, const Manifest& m);
// Checks the signature with the base64 public key, then the fields against the size limit.
Status verifyPackage(std::string_view kind, std::uint64_t sizeLimit, const Manifest& m, std::string_view publicKey);

// Where packages come from and go, and how long each exchange may take.
struct PackageService {
  std::string baseUrl;    // the vendor service; manifests are under "/atualizacoes/"
  std::string publicKey;  // base64 of the 32-byte Ed25519 key; empty: nothing verifies
  std::string root;       // the folder holding the install folders
  std::chrono::milliseconds latestTimeout{6000};
  std::chrono::milliseconds manifestTimeout{30000};
  std::chrono::milliseconds downloadTimeout{900000};
  // Called as an install reaches each of its steps ("download", "extract", "stamp", "swap-old",
  // "swap-new", "done"); tests use it to stop the process at a chosen point.
  std::function<void(std::string_view step)> onStep;
};
// The service of this build: the build's service base URL and public key, the data root. A test
// may point the base URL elsewhere with the environment variable MARVANE_TEST_SERVICE_URL.
PackageService defaultPackageService();

using PackageProgress = std::function<void(int percent)>;
// Checks an extracted folder; returns the name of a missing file, or empty when complete.
using FolderCheck = std::function<std::string(const std::string& folder)>;

// The version the service publishes (checked like an install, 6 s for the whole exchange).
Result<std::string> latestVersion(const PackageService& service, const PackageKind& kind);
// Downloads, verifies and installs a package; returns its install folder.
Result<std::string> fetchPackage(const PackageService& service, const PackageKind& kind,
                                 const PackageProgress& progress, const FolderCheck& complete = nullptr);
// The archive at m.url into target, checked against m's size and SHA-256 while it streams.
Status downloadVerified(const Manifest& m, const std::string& target, std::chrono::milliseconds timeout,
                        const PackageProgress& progress);
// Extracts the archive's entries the filter keeps (all when empty) into target, refusing the whole
// archive for an unsafe entry name, a link, a repeated name or an entry past 1500 MiB.
Status extractFiles(const std::string& archive, const std::string& target, const std::vector<std::string>& filter,
                    const std::string& required);

std::string installFolder(const PackageService& service, const PackageKind& kind);
// The version stamped in a folder ("VERSION", blanks trimmed); empty without one.
std::string installedVersion(const std::string& folder);
// Puts back the old folder of a swap cut short, and removes ".new", ".old" and download leftovers.
void recoverPackage(const std::string& folder);

// The packages of this build's service and data root.
Result<std::string> fetchEngine(const PackageProgress& progress);     // the engine executable
Result<std::string> fetchEnhanced(const PackageProgress& progress);   // the enhanced engine executable
Result<std::string> fetchXboxRuntime(const PackageProgress& progress, const FolderCheck& complete);
std::string engineInstalledVersion();
std::string enhancedInstalledVersion();
std::string xboxInstalledVersion();
std::string downloadedDir();
std::string enhancedDownloadedDir();
std::string xboxDownloadedDir();
std::string enhancedPath();
bool isDownloadedEngine(const std::string& path);

}  // namespace marvane::engine
