// The Xbox runtime folder ("xbox-runtime", a Node-based sidecar the engine loads): what makes a folder
// complete, the places it may be found, and the first complete one of them.
//
// Pure functions over the file system; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace marvane {

// The runtime's Node executable, as this system names it.
#ifdef _WIN32
inline constexpr const char* kXboxNode = "node.exe";
#else
inline constexpr const char* kXboxNode = "node";
#endif

// The first of the three entries missing from folder (or not a file), as its path relative to the
// folder ("packages/transport-xbox-sidecar/dist/index.html"); empty when the folder is complete.
std::string xboxRuntimeMissingEntry(const std::string& folder);

// What the candidate list is built from.
struct XboxRuntimePlaces {
  std::function<std::string(const char*)> getenv;  // empty text when a variable is unset
  std::string enginePath;                          // the engine executable, empty when not known
  std::string appDir;                              // the application executable's folder
  std::string downloaded;                          // the downloaded runtime's install folder
};

// Every folder that may hold the runtime, in the order they are tried.
std::vector<std::string> xboxRuntimeCandidates(const XboxRuntimePlaces& places);
// The absolute path of the first complete candidate, or nothing.
std::optional<std::string> findXboxRuntime(const std::vector<std::string>& candidates);

}  // namespace marvane
