/*
 * Locates, downloads, installs and launches the Veyra tool under the data root, with every
 * VeyraControl action gated by the labs flag in the state. fetchVeyra downloads a checked zip,
 * extracts it into a sibling ".new" folder, writes a VERSION file there and renames it over the
 * old folder. VeyraControl runs that on a background task that reports progress and the outcome
 * into state.veyra. mu_ and downloading_ allow at most one install at a time, and open spawns the
 * found executable and waits for it on a task.
 */
#include "core/veyra.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/download.h"
#include "base/fs_path.h"
#include "base/log.h"
#include "base/text.h"
#include "engine/launch.h"
#include "engine/package.h"
#include "platform/files.h"
#include "platform/process.h"

namespace marvane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string veyraFolder(const VeyraSource& source) {
  // An empty root means the engine's data root, the same rule fetchVeyra uses.
  return platform::joinPath(source.root.empty() ? engine::dataRoot() : source.root, "veyra");
}

std::optional<std::string> findVeyraExecutable(const std::string& folder) {
  std::error_code ec;
  std::vector<fs::path> files;
  // An error during the walk ends it with the files found so far; a folder that cannot be read
  // yields nullopt.
  for (fs::recursive_directory_iterator it(fsPath(folder), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  // Sorted, so that "first" means the same on every machine whatever order the folder lists in.
  std::sort(files.begin(), files.end());
  // An exact "veyra.exe" in any case wins over the looser match below.
  for (const auto& f : files)
    if (toLower(pathText(f.filename())) == "veyra.exe") return pathText(f);
  for (const auto& f : files) {
    std::string name = toLower(pathText(f.filename()));
    // The looser match takes e.g. "veyra64.exe" but skips "veyra_uninstall.exe", whose name
    // contains "unins".
    if (hasPrefix(name, "veyra") && hasSuffix(name, ".exe") && name.find("unins") == std::string::npos)
      return pathText(f);
  }
  return std::nullopt;
}

std::string veyraInstalledVersion(const std::string& folder) { return engine::installedVersion(folder); }

namespace {

// The download's outcome in the words of this tool.
Status downloadFailure(const DownloadOutcome& o) {
  switch (o.fault) {
    case DownloadFault::kNone: return {};
    case DownloadFault::kTransport:
    case DownloadFault::kStopped: return fail("o download do Veyra falhou (confira a internet): " + o.detail);
    case DownloadFault::kStatus:
      return fail("o servidor não entregou o Veyra (HTTP " + std::to_string(o.status) + ")");
    case DownloadFault::kCreate:
    case DownloadFault::kClose: return fail("não consegui gravar o Veyra: " + o.detail);
    case DownloadFault::kTooBig: return fail("o pacote do Veyra é maior que o esperado");
    case DownloadFault::kWrite: return fail("não consegui gravar o Veyra (disco cheio?): " + o.detail);
    case DownloadFault::kRead: return fail("o download do Veyra foi interrompido: " + o.detail);
    // The mismatch case leaves the switch for the shared message after it, which also covers any
    // fault value not listed.
    case DownloadFault::kMismatch: break;
  }
  return fail("o Veyra baixado não confere com o esperado; nada foi instalado");
}

bool hex64(std::string_view s) {
  // Exactly 64 hex digits in either case, the length of a SHA-256 digest in hex; anything else
  // stops fetchVeyra before any download.
  return s.size() == 64 && allBytes(s, [](char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

Status fetchVeyra(const VeyraSource& source, const std::function<void(int)>& progress, std::stop_token stop) {
  if (!hex64(source.sha256)) return fail("esta versão do aplicativo não tem o resumo do Veyra para conferir o download");
  const std::string root = source.root.empty() ? engine::dataRoot() : source.root;
  std::error_code ec;
  fs::create_directories(fsPath(root), ec);
  if (ec) return fail("não consegui criar " + root + ": " + ec.message());
  // A failure to set 0755 is not checked; ec is overwritten by the calls below.
  fs::permissions(fsPath(root), fs::perms(0755), ec);

  const std::string folder = veyraFolder(source);
  const std::string zip = folder + "-download.zip";
  // The guard's destructor removes the zip on every return path, success or failure.
  struct Remover {
    std::string path;
    ~Remover() {
      std::error_code e;
      fs::remove(fsPath(path), e);
    }
  } removeZip{zip};

  DownloadOutcome got = downloadChecked(source.url, source.timeout, zip, 0644, source.size, source.sha256, progress, stop);
  if (!got) return downloadFailure(got);

  const std::string fresh = folder + ".new";
  fs::remove_all(fsPath(fresh), ec);
  // Extracting into the ".new" folder keeps the installed one intact if extraction or the VERSION
  // write fails; each failure path removes the partial folder.
  if (auto st = engine::extractFiles(zip, fresh, {}, ""); !st) {
    fs::remove_all(fsPath(fresh), ec);
    return st;
  }
  if (auto st = platform::writeFileAtomic(platform::joinPath(fresh, "VERSION"), source.version + "\n", 0644); !st) {
    fs::remove_all(fsPath(fresh), ec);
    return fail(Error::wrap("não consegui instalar em " + folder, st.error()));
  }
  // The old folder is removed before the rename, so if the rename fails neither the old nor the
  // new install remains.
  fs::remove_all(fsPath(folder), ec);
  fs::rename(fsPath(fresh), fsPath(folder), ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(fsPath(fresh), ignored);
    return fail(Error::wrap("não consegui instalar em " + folder, Error(ec.message())));
  }
  // The folder is already in place when this check fails.
  if (!findVeyraExecutable(folder)) return fail("o pacote do Veyra não trouxe o executável");
  return {};
}

VeyraControl::VeyraControl(Hub& hub, VeyraSource source) : hub_(hub), source_(std::move(source)) {}

VeyraControl::~VeyraControl() { tasks_.stopAll(); }

bool VeyraControl::labs() {
  bool on = false;
  hub_.read([&](const State& s) { on = s.app.labs; });
  return on;
}

namespace {
Status forbidden() { return fail(errf(403, "FORBIDDEN", "Recurso de laboratório não disponível neste aparelho.")); }
}  // namespace

void VeyraControl::startUp() {
  // Without labs, state.veyra.installed is left as it is.
  if (!labs()) return;
  std::string version = veyraInstalledVersion(veyraFolder(source_));
  hub_.update([&](State& s) { s.veyra.installed = version; });
}

Status VeyraControl::install() {
  if (!labs()) return forbidden();
  {
    std::lock_guard lock(mu_);
    // A second request while a download runs returns success without starting another.
    if (downloading_) return {};
    downloading_ = true;
  }
  hub_.update([](State& s) {
    s.veyra.download = 0;
    s.veyra.error.reset();
  });
  logf("veyra: baixando {} do GitHub do autor", source_.version);
  // The task clears downloading_ at its end; if it cannot be started, the lines below undo the
  // flag and the 0 progress instead.
  bool started = tasks_.run("download do Veyra", [this](std::stop_token stop) {
    Status st = fetchVeyra(source_, [this](int pct) { hub_.update([pct](State& s) { s.veyra.download = pct; }); }, stop);
    std::string version = veyraInstalledVersion(veyraFolder(source_));
    hub_.update([&](State& s) {
      s.veyra.download.reset();
      // installed is refreshed after failures too, so it shows whatever version is on disk after
      // the attempt.
      s.veyra.installed = version;
      if (!st) s.veyra.error = st.error().text();
    });
    logf("veyra: instalação terminou (erro: {}), versão {}", st ? std::string("<nil>") : st.error().text(),
         quote(version));
    std::lock_guard lock(mu_);
    downloading_ = false;
  });
  if (!started) {
    hub_.update([](State& s) { s.veyra.download.reset(); });
    std::lock_guard lock(mu_);
    downloading_ = false;
  }
  return {};
}

Status VeyraControl::open() {
  if (!labs()) return forbidden();
  auto exe = findVeyraExecutable(veyraFolder(source_));
  // A missing executable is reported as a 409 "VEYRA" error rather than a forbidden one.
  if (!exe) return fail(errf(409, "VEYRA", "o Veyra não está instalado"));
  platform::SpawnOptions opts;
  opts.path = *exe;
  opts.cwd = platform::dirName(*exe);
  opts.env = platform::currentEnvironment();
  auto child = platform::spawn(opts);
  if (!child) return fail(errf(409, "VEYRA", "não consegui abrir o Veyra: " + child.error().text()));
  logf("veyra: aberto ({})", *exe);
  // Waited for here so that it leaves no zombie; it ends with the application like every child.
  std::shared_ptr<platform::ChildProcess> proc = std::move(*child);
  tasks_.run("Veyra aberto", [proc](std::stop_token stop) {
    while (!stop.stop_requested())
      if (proc->wait(200ms)) return;
  });
  return {};
}

}  // namespace marvane
