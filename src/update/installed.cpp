/*
 * Locates the installed copy and hands work to it: installDir reads the platform record and falls
 * back to the default folder, isInstalledCopy compares resolved folders, and handOffToInstalled
 * and markInstalledVersion act only on that answer. installViaSetup downloads the verified setup
 * program to a temporary file, runs it silently under one deadline shared with the download, and
 * confirms that the installed executable exists.
 */
#include "update/installed.h"

#include <chrono>
#include <filesystem>

#include "base/fs_path.h"
#include "base/log.h"
#include "platform/files.h"
#include "platform/install_record.h"
#include "platform/process.h"

namespace marvane::update {

namespace fs = std::filesystem;

namespace {

// Links are resolved when the path exists; when canonical fails, the path as given is only
// normalised.
std::string resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(fsPath(path), ec);
  return pathText((ec ? fsPath(path) : p).lexically_normal());
}

}  // namespace

std::string installRecordPath() { return platform::installRecordPlace(); }
std::optional<InstallRecord> readInstallRecord() { return platform::readInstallRecord(); }
Status writeInstallRecord(const InstallRecord& record) { return platform::writeInstallRecord(record); }

std::string installDir() {
  // A record with an empty folder is treated like no record.
  if (auto r = readInstallRecord(); r && !r->folder.empty()) return pathText(fsPath(r->folder).lexically_normal());
  return platform::defaultInstallDir();
}

std::string installedExe() { return platform::joinPath(installDir(), platform::installedExeName()); }

bool isInstalledCopy(const std::string& path) {
  // Only the parent folder is compared, so a file directly in the install folder counts, while one
  // in a subfolder does not.
  fs::path folder = fsPath(resolved(path)).parent_path();
  return folder.lexically_normal() == fsPath(resolved(installDir())).lexically_normal();
}

bool handOffToInstalled(const std::vector<std::string>& args) {
  const std::string self = platform::executablePath();
  // False keeps the caller running: when its own path is unknown, when this already is the
  // installed copy, when nothing executable is installed, or when starting it failed.
  if (self.empty() || isInstalledCopy(self)) return false;
  const std::string target = installedExe();
  if (!platform::isExecutableFile(target)) return false;
  auto started = platform::startDetached(target, args);
  if (!started) {
    logf("instalação: não consegui abrir a cópia instalada: {}", started.error().text());
    return false;
  }
  return true;
}

void markInstalledVersion(const std::string& version) {
  const std::string self = platform::executablePath();
  if (self.empty() || !isInstalledCopy(self)) return;
  auto r = readInstallRecord();
  // No record means nothing to update, and an equal version skips the write.
  if (!r || r->version == version) return;
  (void)platform::writeInstalledVersion(version);
}

Result<std::string> installViaSetup(Updater& updater, const std::string& base, const std::string& exe,
                                    std::chrono::milliseconds limit) {
  if (isInstalledCopy(exe)) return fail("já está instalado");
  // A nanosecond stamp gives each run its own temporary file name.
  const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::string setup = pathText(fs::temp_directory_path() / ("marvane-setup-" + std::to_string(stamp)));
  // Its destructor deletes the setup file on every return, success included, since the installer
  // has ended by then.
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ec;
      fs::remove(fsPath(path), ec);
    }
  } removeSetup{setup};
  // One deadline covers download and installer: the installer gets whatever part of limit the
  // download left, clamped to zero.
  const auto deadline = std::chrono::steady_clock::now() + limit;

  // With an empty stop token this download cannot be cancelled; it is bounded only by the
  // updater's download timeout.
  auto m = updater.fetchSetup({}, base, setup);
  if (!m) return fail(Error::wrap("baixando o instalador", m.error()));
  logf("instalação: rodando o instalador da versão {} em silêncio", m->version);
  platform::SpawnOptions opts;
  opts.path = setup;
  opts.args = {"/S"};
  opts.env = platform::currentEnvironment();
  auto child = platform::spawn(opts);
  if (!child) return fail(Error::wrap("instalador", child.error()));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto code = (*child)->wait(std::max(left, std::chrono::milliseconds(0)));
  // No exit code means the wait timed out; the child is killed and then waited for without limit,
  // so it has ended before returning.
  if (!code) {
    (*child)->kill();
    (*child)->wait(std::nullopt);
    return fail("instalador: o tempo acabou");
  }
  if (*code != 0) return fail("instalador: terminou com o código " + std::to_string(*code));
  const std::string installed = installedExe();
  // A zero exit code alone is not taken as success; the executable must also exist at the
  // installed path.
  if (!platform::isExecutableFile(installed)) return fail("o instalador terminou mas " + installed + " não existe");
  return installed;
}

}  // namespace marvane::update
