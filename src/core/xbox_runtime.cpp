/*
 * Finds a complete Xbox runtime folder. It builds an ordered list of candidate folders from an
 * environment override, the engine's folder and its parent, the application folder, install
 * layouts under the per-user and program-files roots, and last the downloaded package folder. The
 * first folder that exists and holds every required file wins. xboxRuntimeMissingEntry is the
 * completeness test and also names the first required file that is absent.
 */
#include "core/xbox_runtime.h"

#include <filesystem>
#include <system_error>

#include "base/fs_path.h"

namespace marvane {

namespace fs = std::filesystem;

namespace {

// Order matters: the first absent entry is the one reported.
const std::vector<std::vector<const char*>>& entries() {
  static const std::vector<std::vector<const char*>> list = {
      {kXboxNode},
      {"packages", "transport-xbox-sidecar", "live", "host.mjs"},
      {"packages", "transport-xbox-sidecar", "dist", "index.html"},
  };
  return list;
}

}  // namespace

// Returns a relative path with forward slashes, or empty when all are present; a folder that does
// not exist reports the first entry.
std::string xboxRuntimeMissingEntry(const std::string& folder) {
  for (const auto& parts : entries()) {
    fs::path rel;
    for (const char* p : parts) rel /= p;
    std::error_code ec;
    if (!fs::is_regular_file(fsPath(folder) / rel, ec)) return rel.generic_string();
  }
  return {};
}

std::vector<std::string> xboxRuntimeCandidates(const XboxRuntimePlaces& places) {
  std::vector<std::string> out;
  // A missing getenv callback makes every variable read as empty.
  auto env = [&](const char* name) { return places.getenv ? places.getenv(name) : std::string(); };
  if (auto root = env("STRAVO_XBOX_ROOT"); !root.empty()) out.push_back(root);
  if (!places.enginePath.empty()) {
    fs::path dir = fsPath(places.enginePath).parent_path();
    out.push_back(pathText(dir / "xbox-runtime"));
    out.push_back(pathText(dir.parent_path() / "xbox-runtime"));
  }
  if (!places.appDir.empty()) {
    out.push_back(pathText(fsPath(places.appDir) / "engine" / "xbox-runtime"));
    out.push_back(pathText(fsPath(places.appDir) / "xbox-runtime"));
  }
  static const std::vector<std::vector<const char*>> installs = {
      {"Stravo", "engine"},           {"Programs", "Stravo", "engine"},
      {"stravo-desktop", "engine"},   {"Stravo"},
      {"Programs", "Stravo"},         {"Programs", "stravo-desktop"},
      {"Programs", "Stravo", "resources"}, {"Programs", "stravo-desktop", "resources"},
  };
  // Three roots times eight layouts add up to 24 candidates; an empty variable adds none.
  for (const char* var : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
    std::string base = env(var);
    if (base.empty()) continue;
    for (const auto& parts : installs) {
      fs::path p = fsPath(base);
      for (const char* part : parts) p /= part;
      out.push_back(pathText(p / "xbox-runtime"));
    }
  }
  if (!places.downloaded.empty()) out.push_back(places.downloaded);
  return out;
}

std::optional<std::string> findXboxRuntime(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!fs::is_directory(fsPath(c), ec) || !xboxRuntimeMissingEntry(c).empty()) continue;
    // The winner is made absolute and normalized; if making it absolute fails, the given path is
    // normalized instead.
    fs::path abs = fs::absolute(fsPath(c), ec);
    return pathText((ec ? fsPath(c) : abs).lexically_normal());
  }
  return std::nullopt;
}

}  // namespace marvane

