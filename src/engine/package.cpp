/*
 * Installs signed packages from the vendor service into folders under the data root. fetchPackage
 * drives the whole path: recoverPackage settles an earlier interrupted swap, getManifest fetches
 * the manifest over HTTP and runs it through parseManifest and verifyPackage, downloadVerified
 * streams the archive with size and SHA-256 checks, and extractFiles unpacks the wanted entries
 * into the ".new" folder. An optional FolderCheck then judges that folder, a VERSION file is
 * stamped, and two renames through ".old" put it in place. The only shared state is on disk: the
 * folder and its ".new", ".old" and "-download.zip" siblings, all named from the folder path.
 */
#include "engine/package.h"

#include <zip.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "base/download.h"
#include "base/fs_path.h"
#include "base/http_client.h"
#include "base/service.h"
#include "base/text.h"
#include "engine/launch.h"
#include "platform/files.h"

namespace marvane::engine {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// The per-entry cap of 1572864000 bytes; it is checked against the size the archive records and
// again against the bytes actually read.
constexpr std::uint64_t kEntryCap = 1500 * kMiB;
constexpr size_t kCopyBuffer = 256 * 1024;
// Passed to httpRequest as maxBytes, so a manifest body may be at most 1 MiB.
constexpr size_t kManifestCap = 1 << 20;

// An all-blank string gives empty; otherwise blanks are cut from both ends, e.g. "  1.2\n" gives
// "1.2".
std::string trimmed(std::string s) {
  const char* blanks = " \t\r\n";
  size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void step(const PackageService& service, std::string_view name) {
  // onStep is optional; an empty function is skipped.
  if (service.onStep) service.onStep(name);
}

// Whether an archive entry name, with "/" as separator, is a plain relative path: not empty, not
// absolute, no drive or stream colon, no ".." component, no NUL, and no name Windows reserves for a
// device, so the same archive is refused alike on every system.
bool plainRelative(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find(':') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  size_t start = 0;
  // The loop runs while start equals the size too, so a trailing empty part is visited; an empty
  // part passes every check.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return false;
    // Only the text before the first dot counts, with trailing spaces dropped and case folded, so
    // "CON.txt" gives "con" and "nul .log" gives "nul", both refused.
    std::string base = lower(std::string(part.substr(0, part.find('.'))));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const std::set<std::string> reserved = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                   "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                   "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    if (reserved.count(base)) return false;
    start = end + 1;
  }
  return true;
}

// An entry counts as a link only when made on Unix with a symbolic-link file type in the upper 16
// bits of its external attributes; a failed attribute lookup counts as not a link.
bool isLink(zip_t* za, zip_uint64_t i) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0) return false;
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
}

std::string zipError(zip_t* za) { return zip_strerror(za); }

}  // namespace

// Both engine kinds keep only the listed root files and require the executable; the Xbox runtime
// keeps every file, requires none, and allows 1500 MiB against 200 MiB.
const PackageKind& standardEngine() {
  static const PackageKind k{"motor.json", "tovra-engine", "engine", 200 * kMiB,
                             {kEngineFile, "LICENSE", "NOTICE.md"}, kEngineFile};
  return k;
}
const PackageKind& enhancedEngine() {
  static const PackageKind k{"motor-mrv.json", "tovra-engine-mrv", "engine-mrv", 200 * kMiB,
                             {kEngineFile, "LICENSE", "NOTICE.md", "FONTE.txt"}, kEngineFile};
  return k;
}
const PackageKind& xboxRuntime() {
  static const PackageKind k{"xbox.json", "tovra-xbox", "xbox-runtime", 1500 * kMiB, {}, ""};
  return k;
}

Result<Manifest> parseManifest(std::string_view text) {
  // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("o texto não é JSON");
  if (!doc.is_object()) return fail("o manifesto não é um objeto JSON");
  Manifest m;
  for (auto [key, field] : {std::pair{"name", &m.name}, {"url", &m.url}, {"sha256", &m.sha256}, {"date", &m.date},
                            {"sig", &m.sig}}) {
    auto it = doc.find(key);
    // Absent or null fields keep their defaults and are left for verifyPackage to judge; only a
    // present field of the wrong type fails here.
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(std::string("o campo ") + key + " não é texto");
    *field = it->get<std::string>();
  }
  if (auto it = doc.find("size"); it != doc.end() && !it->is_null()) {
    // size must be a JSON integer; a value such as 1.5 is refused.
    if (!it->is_number_integer()) return fail("o campo size não é um número inteiro");
    m.size = it->get<std::int64_t>();
  }
  return m;
}

// For kind "tovra-engine", name "1.2" and size 1000 this gives "tovra-engine\n1.2\n<sha256
// lowered>\n1000\n<url>\n". Lowering sha256 makes upper- and lower-case digests sign the same
// text; date is not covered.
std::string signedText(std::string_view kind, const Manifest& m) {
  return std::string(kind) + "\n" + m.name + "\n" + lower(m.sha256) + "\n" + std::to_string(m.size) + "\n" + m.url +
         "\n";
}

Status verifyPackage(std::string_view kind, std::uint64_t sizeLimit, const Manifest& m, std::string_view publicKey) {
  // The key must decode from base64 to exactly 32 bytes, so an empty key refuses every package.
  auto key = base64Decode(publicKey);
  if (!key || key->size() != 32) return fail("esta versão do aplicativo não tem a chave para conferir o motor");
  auto sig = base64Decode(m.sig);
  if (!sig || !ed25519Verify(*key, signedText(kind, m), *sig)) return fail("a assinatura do pacote não confere");
  // Limits are applied after the signature passes: a positive size within the kind's limit, 64
  // sha256 characters and an https URL.
  if (m.name.empty() || m.size <= 0 || std::uint64_t(m.size) > sizeLimit || m.sha256.size() != 64 ||
      !m.url.starts_with("https://"))
    return fail("manifesto do motor com campos inválidos");
  return {};
}

PackageService defaultPackageService() {
  PackageService s;
  s.baseUrl = std::string(build::kServiceBaseUrl);
  // An empty variable is ignored, so only a non-empty value replaces the build's URL.
  if (const char* url = std::getenv("MARVANE_TEST_SERVICE_URL"); url && *url) s.baseUrl = url;
  s.publicKey = std::string(build::kUpdatePubkey);
  s.root = dataRoot();
  return s;
}

// The install folder is the kind's folder name under the service root, e.g. root/"engine".
std::string installFolder(const PackageService& service, const PackageKind& kind) {
  return pathText(fsPath(service.root) / kind.folder);
}

std::string installedVersion(const std::string& folder) {
  std::ifstream in(fsPath(folder) / "VERSION", std::ios::binary);
  // No VERSION file gives an empty version; the whole file is read, so "1.4\n" as written by
  // fetchPackage reads back as "1.4".
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return trimmed(std::move(text));
}

void recoverPackage(const std::string& folder) {
  std::error_code ec;
  const fs::path dir = fsPath(folder), old = fsPath(folder + ".old");
  // A missing folder beside an existing ".old" means a swap stopped between its two renames, so
  // the old package is put back; in every other case ".old" is deleted.
  if (!fs::exists(dir, ec) && fs::exists(old, ec)) fs::rename(old, dir, ec);
  fs::remove_all(old, ec);
  // ".new" is always discarded, even when no folder exists; all errors land in ec and are ignored,
  // so recovery never fails.
  fs::remove_all(fsPath(folder + ".new"), ec);
  fs::remove(fsPath(folder + "-download.zip"), ec);
}

namespace {

Result<Manifest> getManifest(const PackageService& service, const PackageKind& kind, std::chrono::milliseconds timeout,
                             bool forInstall) {
  HttpRequest req;
  req.url = service::join(service.baseUrl, "/atualizacoes/" + kind.manifest);
  // Asks caches along the way not to serve a stored manifest without revalidating it.
  req.headers = {{"Cache-Control", "no-cache"}};
  req.timeout = timeout;
  req.maxBytes = kManifestCap;
  auto resp = httpRequest(req);
  if (!resp) {
    if (forInstall) return fail("não consegui falar com o servidor (confira a internet): " + resp.error().text());
    return fail(resp.error());
  }
  if (resp->status != 200) {
    if (forInstall) return fail("o servidor não entregou o pacote (HTTP " + std::to_string(resp->status) + ")");
    return fail("HTTP " + std::to_string(resp->status));
  }
  auto m = parseManifest(resp->body);
  if (!m) return fail("manifesto inválido: " + m.error().text());
  // The manifest is returned only after its signature and limits pass, so callers never see
  // unverified fields.
  if (auto st = verifyPackage(kind.kind, kind.sizeLimit, *m, service.publicKey); !st) return fail(st.error());
  return m;
}

}  // namespace

Result<std::string> latestVersion(const PackageService& service, const PackageKind& kind) {
  // Uses the short latestTimeout and returns the signed name, not anything read from disk.
  auto m = getManifest(service, kind, service.latestTimeout, false);
  if (!m) return fail(m.error());
  return m->name;
}

Status downloadVerified(const Manifest& m, const std::string& target, std::chrono::milliseconds timeout,
                        const PackageProgress& progress) {
  // The expected size is the manifest's, already known positive by verifyPackage; the file is
  // created with mode 0644.
  DownloadOutcome o = downloadChecked(m.url, timeout, target, 0644, std::uint64_t(m.size), m.sha256, progress);
  switch (o.fault) {
    case DownloadFault::kNone: return {};
    case DownloadFault::kTransport:
    case DownloadFault::kStopped: return fail("o download do motor falhou (confira a internet): " + o.detail);
    case DownloadFault::kStatus:
      return fail("o servidor não entregou o pacote do motor (HTTP " + std::to_string(o.status) + ")");
    case DownloadFault::kCreate:
    case DownloadFault::kClose: return fail("não consegui gravar o motor: " + o.detail);
    case DownloadFault::kTooBig: return fail("o pacote do motor é maior que o anunciado");
    case DownloadFault::kWrite: return fail("não consegui gravar o motor (disco cheio?): " + o.detail);
    case DownloadFault::kRead: return fail("o download do motor foi interrompido: " + o.detail);
    // A digest mismatch leaves the switch and reaches the final return, which also covers any
    // fault not listed.
    case DownloadFault::kMismatch: break;
  }
  return fail("o motor baixado não confere com a assinatura; nada foi instalado");
}

Status extractFiles(const std::string& archive, const std::string& target, const std::vector<std::string>& filter,
                    const std::string& required) {
  int code = 0;
  // ZIP_CHECKCONS asks libzip to run its consistency checks on the archive as it opens.
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string what = zip_error_strerror(&e);
    zip_error_fini(&e);
    return fail("pacote inválido: " + what);
  }
  struct Closer {
    zip_t* za;
    // zip_discard closes the read-only archive without writing, on every return path.
    ~Closer() { zip_discard(za); }
  } closer{za};

  std::error_code ec;
  fs::create_directories(fsPath(target), ec);
  if (ec) return fail("não consegui extrair em " + target + ": " + ec.message());

  const zip_int64_t count = zip_get_num_entries(za, 0);
  std::set<std::string> seen;
  bool haveRequired = false;
  std::vector<char> buffer(kCopyBuffer);
  for (zip_int64_t i = 0; i < count; ++i) {
    // The name bytes as stored, with no code-page conversion, so the path checks see exactly what
    // the archive holds.
    const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!raw) return fail("pacote inválido: " + zipError(za));
    const std::string name = raw;
    // Directory entries are skipped; folders are made as each file needs them.
    if (name.ends_with("/")) continue;
    // Every file entry is checked, also those the filter leaves out: an archive carrying a hostile
    // name is refused whole.
    if (name.find('\\') != std::string::npos || !plainRelative(name) || isLink(za, zip_uint64_t(i)))
      return fail("pacote com caminho inválido: " + quote(name));
    // Two entries of one name: which one would be installed depends on the reader.
    if (!seen.insert(name).second) return fail("pacote inválido: nome repetido " + quote(name));
    // The filter compares whole names, so "LICENSE" keeps a root "LICENSE" but not "docs/LICENSE".
    if (!filter.empty() && std::find(filter.begin(), filter.end(), name) == filter.end()) continue;
    zip_stat_t st;
    zip_stat_init(&st);
    // An early refusal from the recorded size when the archive gives one; the copy loop applies
    // the same cap to the bytes read.
    if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kEntryCap)
      return fail("não consegui extrair " + name + " (disco cheio?): maior que 1500 MiB");

    // plainRelative has already passed this name, so the joined path stays under target.
    const fs::path out = fsPath(target) / fsPath(name);
    fs::create_directories(out.parent_path(), ec);
    if (ec) return fail("não consegui extrair " + name + " (disco cheio?): " + ec.message());
    zip_file_t* in = zip_fopen_index(za, zip_uint64_t(i), 0);
    if (!in) return fail("não consegui extrair " + name + " (disco cheio?): " + zipError(za));
    std::FILE* f = platform::openFile(pathText(out), "wb");
    if (!f) {
      zip_fclose(in);
      return fail("não consegui extrair " + name + " (disco cheio?): " + std::strerror(errno));
    }
    std::uint64_t copied = 0;
    uLong crc = crc32(0, nullptr, 0);
    std::string failure;
    for (;;) {
      zip_int64_t n = zip_fread(in, buffer.data(), buffer.size());
      if (n < 0) {
        failure = zip_error_strerror(zip_file_get_error(in));
        break;
      }
      if (n == 0) break;
      copied += std::uint64_t(n);
      // The cap is checked before the chunk is written, so a file never grows past 1500 MiB on
      // disk.
      if (copied > kEntryCap) {
        failure = "maior que 1500 MiB";
        break;
      }
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
      if (std::fwrite(buffer.data(), 1, size_t(n), f) != size_t(n)) {
        failure = std::strerror(errno);
        break;
      }
    }
    // The data read must be what the archive records: its size (a size that lies could hide an
    // entry's real length from the checks above) and its checksum.
    if (failure.empty() && (st.valid & ZIP_STAT_SIZE) && copied != st.size) failure = "tamanho não confere";
    if (failure.empty() && (st.valid & ZIP_STAT_CRC) && crc != st.crc) failure = "soma de verificação não confere";
    zip_fclose(in);
    // fclose can report a write that failed while buffered, so its error counts unless an earlier
    // failure is already recorded.
    if (std::fclose(f) != 0 && failure.empty()) failure = std::strerror(errno);
    if (!failure.empty()) return fail("não consegui extrair " + name + " (disco cheio?): " + failure);
    // Every extracted file gets 0755 so the executable may run on Unix; a failure here is ignored.
    fs::permissions(out, fs::perms(0755), ec);
    if (name == required) haveRequired = true;
  }
  // required is matched against whole entry names among the files actually extracted, so a
  // required file outside the filter is never found.
  if (!required.empty() && !haveRequired) return fail("o pacote não tem o " + required);
  return {};
}

Result<std::string> fetchPackage(const PackageService& service, const PackageKind& kind,
                                 const PackageProgress& progress, const FolderCheck& complete) {
  const std::string folder = installFolder(service, kind);
  // Settles a swap an earlier process left unfinished before anything new is written.
  recoverPackage(folder);
  auto m = getManifest(service, kind, service.manifestTimeout, true);
  if (!m) return fail(m.error());

  std::error_code ec;
  fs::create_directories(fsPath(service.root), ec);
  // The root is made world-readable; failures of both calls are ignored and show up later as
  // download or extract errors.
  fs::permissions(fsPath(service.root), fs::perms(0755), ec);

  // The archive is removed whatever happens.
  const std::string zipPath = folder + "-download.zip";
  // The destructor removes the downloaded archive on every return, success or failure.
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code e;
      fs::remove(fsPath(path), e);
    }
  } removeZip{zipPath};

  step(service, "download");
  if (auto st = downloadVerified(*m, zipPath, service.downloadTimeout, progress); !st) return fail(st.error());

  step(service, "extract");
  const std::string fresh = folder + ".new";
  // Clears a stale ".new" so extraction starts from an empty folder.
  fs::remove_all(fsPath(fresh), ec);
  auto dropFresh = [&] {
    std::error_code e;
    fs::remove_all(fsPath(fresh), e);
  };
  if (auto st = extractFiles(zipPath, fresh, kind.files, kind.required); !st) {
    dropFresh();
    return fail(st.error());
  }
  if (complete) {
    // The check runs on ".new" before any swap, so an incomplete package never replaces the
    // installed one.
    if (std::string missing = complete(fresh); !missing.empty()) {
      dropFresh();
      return fail("o pacote do Xbox está incompleto (falta " + missing + ")");
    }
  }
  step(service, "stamp");
  {
    // The version is stamped inside ".new", so the folder that takes the install name already
    // carries it.
    std::ofstream v(fsPath(fresh) / "VERSION", std::ios::binary | std::ios::trunc);
    v << m->name << "\n";
  }

  // The old folder steps aside before the new one takes its name, and is removed only after.
  step(service, "swap-old");
  const std::string old = folder + ".old";
  // An existing install moves to ".old" first; recoverPackage removed any earlier ".old", so the
  // rename target is free.
  if (fs::exists(fsPath(folder), ec)) {
    fs::rename(fsPath(folder), fsPath(old), ec);
    if (ec) {
      dropFresh();
      return fail("não consegui instalar em " + folder + ": " + ec.message());
    }
  }
  step(service, "swap-new");
  fs::rename(fsPath(fresh), fsPath(folder), ec);
  if (ec) {
    std::error_code e;
    // When the new folder cannot take the name, the old one is moved back so the install stays as
    // it was.
    if (fs::exists(fsPath(old), e)) fs::rename(fsPath(old), fsPath(folder), e);
    dropFresh();
    return fail("não consegui instalar em " + folder + ": " + ec.message());
  }
  // ".old" is removed only once the new folder is in place; if this fails, the next recoverPackage
  // clears it.
  fs::remove_all(fsPath(old), ec);
  step(service, "done");
  return folder;
}

Result<std::string> fetchEngine(const PackageProgress& progress) {
  auto dir = fetchPackage(defaultPackageService(), standardEngine(), progress);
  if (!dir) return fail(dir.error());
  // The result is the executable's path inside the install folder, not the folder itself.
  return pathText(fsPath(*dir) / kEngineFile);
}

Result<std::string> fetchEnhanced(const PackageProgress& progress) {
  auto dir = fetchPackage(defaultPackageService(), enhancedEngine(), progress);
  if (!dir) return fail(dir.error());
  return pathText(fsPath(*dir) / kEngineFile);
}

Result<std::string> fetchXboxRuntime(const PackageProgress& progress, const FolderCheck& complete) {
  return fetchPackage(defaultPackageService(), xboxRuntime(), progress, complete);
}

namespace {

std::string versionOf(const PackageKind& kind) {
  const std::string folder = installFolder(defaultPackageService(), kind);
  // Recovers first, so a swap cut short between the renames still reports the old version instead
  // of none.
  recoverPackage(folder);
  return installedVersion(folder);
}

}  // namespace

std::string engineInstalledVersion() { return versionOf(standardEngine()); }
std::string enhancedInstalledVersion() { return versionOf(enhancedEngine()); }
std::string xboxInstalledVersion() { return versionOf(xboxRuntime()); }
// These only compute paths; nothing checks that the folder exists.
std::string downloadedDir() { return installFolder(defaultPackageService(), standardEngine()); }
std::string enhancedDownloadedDir() { return installFolder(defaultPackageService(), enhancedEngine()); }
std::string xboxDownloadedDir() { return installFolder(defaultPackageService(), xboxRuntime()); }
std::string enhancedPath() { return pathText(fsPath(enhancedDownloadedDir()) / kEngineFile); }

bool isDownloadedEngine(const std::string& path) {
  // Both paths are normalised by text alone, so "a/./b" matches "a/b", but a link or a different
  // letter case does not.
  return fsPath(path).lexically_normal() == (fsPath(downloadedDir()) / kEngineFile).lexically_normal();
}

}  // namespace marvane::engine
