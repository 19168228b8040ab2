#include "platform/install_record.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace marvane::platform {
namespace {

std::string dataHome() {
  if (auto x = getenv("XDG_DATA_HOME"); !x.empty()) return x;
  return joinPath(joinPath(homeDir(), ".local"), "share");
}

}  // namespace

std::string installRecordPlace() { return joinPath(joinPath(dataHome(), "marvane"), "instalacao.json"); }

std::optional<InstallRecord> readInstallRecord() {
  auto text = readFile(installRecordPlace());
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  InstallRecord r;
  if (auto it = doc.find("folder"); it != doc.end() && it->is_string()) r.folder = it->get<std::string>();
  if (auto it = doc.find("version"); it != doc.end() && it->is_string()) r.version = it->get<std::string>();
  return r;
}

Status writeInstallRecord(const InstallRecord& record) {
  const std::string path = installRecordPlace();
  if (auto st = mkdirAll(dirName(path)); !st) return st;
  return writeFileAtomic(path, nlohmann::json{{"folder", record.folder}, {"version", record.version}}.dump(2) + "\n",
                         0644);
}

Status writeInstalledVersion(const std::string& version) {
  auto r = readInstallRecord();
  if (!r) return fail("sem registro de instalação");
  r->version = version;
  return writeInstallRecord(*r);
}

std::string defaultInstallDir() { return joinPath(joinPath(dataHome(), "marvane"), "app"); }

std::string installedExeName() { return "marvane"; }

}  // namespace marvane::platform
