/*
 * Chooses the engine executable for each start and shows its download progress through the hub's
 * engine error text. prepare downloads the standard package when none is found on the machine and
 * updates a downloaded one to the published version. After such an update it also hands a newer
 * runtime version to the runtimeUpdate callback, then, when asked, switches to the enhanced build.
 * enhancedEngine downloads that build when it is missing, cannot take the live finish settings, or
 * is outdated, writes the finish file and sets enginePath and finish on the options. service_ and
 * runtimeUpdate_ are read and written only under mu_.
 */
#include "core/engine_source.h"

#include <filesystem>

#include "base/fs_path.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/files.h"

namespace marvane {

EngineSource::EngineSource(Hub& hub, std::string dataDir) : hub_(hub), dataDir_(std::move(dataDir)) {}

void EngineSource::setService(engine::PackageService service) {
  std::lock_guard lock(mu_);
  service_ = std::move(service);
}

void EngineSource::setRuntimeUpdate(std::function<void(const std::string&, const std::string&)> fn) {
  std::lock_guard lock(mu_);
  runtimeUpdate_ = std::move(fn);
}

// The default service is created on first use; a copy is returned so callers use it without
// holding mu_.
engine::PackageService EngineSource::service() {
  std::lock_guard lock(mu_);
  if (!service_) service_ = engine::defaultPackageService();
  return *service_;
}

// A null line clears the text; each progress message here is followed by a progress(nullptr) once
// the work is done.
void EngineSource::progress(const char* line) {
  hub_.update([&](State& s) {
    if (line)
      s.engine.error = line;
    else
      s.engine.error.reset();
  });
}

Status EngineSource::prepare(engine::Options& o, bool enhanced, const FinishValues& finish) {
  if (o.mock) return {};
  const engine::PackageService svc = service();
  const std::string installFolder = engine::installFolder(svc, engine::standardEngine());
  const std::string downloaded = platform::joinPath(installFolder, engine::kEngineFile);

  // Only an engine found at the download location is updated; the paths are compared after lexical
  // normalisation, so one found anywhere else is used as it is.
  auto found = engine::locate(o.engineDir);
  if (!found) {
    // Nothing on this machine: the vendor's package, the first time.
    logf("motor: não encontrado neste PC; baixando do servidor");
    progress("Baixando o motor (só na primeira vez)...");
    auto fetched = engine::fetchPackage(svc, engine::standardEngine(), nullptr);
    progress(nullptr);
    if (!fetched)
      return fail(Error::wrap("não encontrei o motor neste PC e não consegui baixá-lo", fetched.error()).text() +
                  ". Confira a internet e clique em Procurar de novo");
    logf("motor: baixado e conferido em {}", *fetched);
    o.engineDir = *fetched;
  } else if (fsPath(*found).lexically_normal() == fsPath(downloaded).lexically_normal()) {
    // A downloaded engine follows the published version.
    const std::string installed = engine::installedVersion(installFolder);
    auto latest = engine::latestVersion(svc, engine::standardEngine());
    // A failed or empty version lookup skips the update; the check is inequality, not order, so an
    // older published version is installed too.
    if (latest && !latest->empty() && *latest != installed) {
      logf("motor: versão {} publicada (instalada {}); baixando", *latest, quote(installed));
      progress("Atualizando o motor...");
      auto fetched = engine::fetchPackage(svc, engine::standardEngine(), nullptr);
      if (!fetched) {
        logf("motor: não consegui atualizar ({}); usando o instalado", fetched.error().text());
      } else {
        const std::string runtimeFolder = engine::installFolder(svc, engine::xboxRuntime());
        const std::string runtime = engine::installedVersion(runtimeFolder);
        // The runtime is checked only after a successful engine update, and only when a runtime
        // version is already installed.
        if (!runtime.empty()) {
          auto published = engine::latestVersion(svc, engine::xboxRuntime());
          if (published && !published->empty() && *published != runtime) {
            logf("xbox: runtime {} publicado (instalado {}); baixando", *published, runtime);
            std::function<void(const std::string&, const std::string&)> update;
            {
              std::lock_guard lock(mu_);
              update = runtimeUpdate_;
            }
            // The callback is copied under mu_ and run after the lock is released.
            if (update) update(*published, runtime);
          }
        }
      }
      progress(nullptr);
    }
  }
  if (enhanced) enhancedEngine(o, finish);
  return {};
}

void EngineSource::enhancedEngine(engine::Options& o, const FinishValues& finish) {
  const engine::PackageService svc = service();
  const std::string folder = engine::installFolder(svc, engine::enhancedEngine());
  std::string path = platform::joinPath(folder, engine::kEngineFile);
  const std::string installed = engine::installedVersion(folder);
  auto latest = engine::latestVersion(svc, engine::enhancedEngine());
  const bool newer = latest && !latest->empty() && *latest != installed;
  const bool hadFinish = platform::isExecutableFile(path) && engine::supportsFinish(path);
  if (newer && hadFinish) logf("motor Marvane: versão {} publicada (instalada {})", *latest, installed);
  // Downloads when the installed build lacks finish support or a different version is published.
  // If the download fails and the old build had no finish support, the options stay on the
  // original engine; if the old build had it, the old build stays in use.
  if (!hadFinish || newer) {
    logf("motor Marvane: baixando do servidor");
    progress("Baixando o motor de imagem aprimorada...");
    auto fetched = engine::fetchPackage(svc, engine::enhancedEngine(), nullptr);
    progress(nullptr);
    // Finish support is checked again on the same path after the download.
    const bool nowFinish = fetched && engine::supportsFinish(path);
    if (!nowFinish && !hadFinish) {
      logf("motor Marvane: não consegui baixar ({}); usando o motor original",
           fetched ? "o motor baixado não aceita os ajustes ao vivo" : fetched.error().text());
      return;
    }
    if (!fetched) logf("motor Marvane: não consegui baixar a versão nova ({}); usando a instalada", fetched.error().text());
  }

  // The live finish file the enhanced engine follows.
  const std::string stateDir = platform::joinPath(dataDir_, "state");
  const std::string file = platform::joinPath(stateDir, "acabamento.txt");
  Status st = platform::mkdirAll(stateDir);
  if (st) st = engine::writeFinishFile(file, finish.sharpness, finish.shadowLift, finish.superBudget, finish.aa);
  // A failed write only clears finishFile; the enhanced executable is still used with finish on.
  if (!st) {
    logf("ajustes ao vivo: não consegui gravar {}: {}", file, st.error().text());
    o.finishFile.clear();
  } else {
    o.finishFile = file;
  }
  o.enginePath = path;
  o.finish = true;
  logf("motor Marvane {}: em uso ({})", engine::installedVersion(folder), path);
}

}  // namespace marvane
