/*
 * Checks for, downloads and installs signed updates of the application's executable. A check
 * fetches a small manifest, parses it, verifies an Ed25519 signature over a fixed text and keeps
 * the manifest when its version is newer; download fetches the file it names into exe.new against
 * the announced size and SHA-256, and swap puts that file in place of exe while keeping the
 * previous one as exe.old. Every state change goes through change, which publishes a copy to
 * onState. A busy flag, cleared by BusyMark, lets only one check or download run at a time.
 */
#include "update/updater.h"

#include <cctype>
#include <filesystem>

#include "base/fs_path.h"
#include "base/crypto.h"
#include "base/download.h"
#include "base/http_client.h"
#include "base/service.h"

namespace marvane::update {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Upper bound on a manifest's size field; verifyAs rejects any larger file before anything is
// downloaded.
constexpr std::int64_t kMaxSize = 209715200;  // 200 MiB

std::string lower(std::string s) {
  // Each byte is cast to unsigned char first, as std::tolower requires for bytes above 127.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void removeQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(fsPath(path), ec);
}

Result<HttpResponse> getManifest(const std::string& base, std::string_view path, std::chrono::milliseconds timeout,
                                 std::stop_token stop) {
  HttpRequest req;
  req.stop = stop;
  req.url = service::join(base, path);
  // no-cache asks for a fresh manifest rather than a cached one, and the body is capped at 1 MiB
  // (1 << 20 = 1048576 bytes).
  req.headers = {{"Cache-Control", "no-cache"}};
  req.timeout = timeout;
  req.maxBytes = 1 << 20;
  return httpRequest(req);
}

}  // namespace

Result<Manifest> parseManifest(std::string_view text) {
  // Parsing without exceptions: invalid JSON yields a discarded value instead of throwing.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("o texto não é JSON");
  if (!doc.is_object()) return fail("o manifesto não é um objeto JSON");
  Manifest m;
  for (auto [key, field] : {std::pair{"url", &m.url}, {"sha256", &m.sha256}, {"date", &m.date}, {"sig", &m.sig}}) {
    auto it = doc.find(key);
    // Missing and null fields keep their defaults; only a present value of the wrong type fails
    // the whole manifest.
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(std::string("o campo ") + key + " não é texto");
    *field = it->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"version", &m.version}, {"size", &m.size}}) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    // A float such as 3.0 fails here, since only integer JSON numbers are accepted.
    if (!it->is_number_integer()) return fail(std::string("o campo ") + key + " não é um número inteiro");
    *field = it->get<std::int64_t>();
  }
  // notes must be a list of strings: {"notes": ["a", 1]} fails on the second item.
  if (auto it = doc.find("notes"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return fail("o campo notes não é uma lista");
    for (const auto& n : *it) {
      if (!n.is_string()) return fail("o campo notes não é uma lista de textos");
      m.notes.push_back(n.get<std::string>());
    }
  }
  return m;
}

// Five newline-terminated lines, such as tovra-update, 42, the hash, 1000 and the URL; date and
// notes are not in the signed text, and lowercasing lets an uppercase hash match the same
// signature.
std::string signedText(std::string_view kind, const Manifest& m) {
  return std::string(kind) + "\n" + std::to_string(m.version) + "\n" + lower(m.sha256) + "\n" + std::to_string(m.size) +
         "\n" + m.url + "\n";
}

std::int64_t parseVersion(std::string_view text) {
  // Only the part after the last dot counts: "1.2.345" gives 345 and " 7 " gives 7, while "v7", ""
  // or more than 18 digits give 0; 18 digits keep the result within int64.
  if (size_t dot = text.rfind('.'); dot != std::string_view::npos) text = text.substr(dot + 1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty() || text.size() > 18) return 0;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

json UpdateState::toJson() const {
  json j = {{"status", status}, {"current", current}, {"progress", progress}};
  // latest, notes and error are left out while zero or empty, so the JSON has only status, current
  // and progress until a check succeeds.
  if (latest != 0) j["latest"] = latest;
  if (!notes.empty()) j["notes"] = notes;
  if (!error.empty()) j["error"] = error;
  return j;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) { state_.current = config_.current; }

bool Updater::enabled() const {
  // Updating needs a key, an https base and a positive current version; otherwise check fails and
  // the driver's loop returns at once.
  return !config_.key.empty() && config_.base.starts_with("https://") && config_.current > 0;
}

void Updater::log(const std::string& line) {
  if (config_.log) config_.log("atualização: " + line);
}

void Updater::change(const std::function<void(UpdateState&)>& edit) {
  UpdateState copy;
  {
    std::lock_guard lock(mu_);
    edit(state_);
    // current is restored after every edit, so no edit can change it.
    state_.current = config_.current;
    copy = state_;
  }
  // onState runs after the lock is released and gets a copy, so a callback that reads the state
  // does not wait on mu_.
  if (config_.onState) config_.onState(copy);
}

UpdateState Updater::state() {
  std::lock_guard lock(mu_);
  return state_;
}

void Updater::init() {
  // Leftovers of an earlier download or swap are removed at start; a missing file is not an error.
  removeQuietly(config_.exe + ".old");
  removeQuietly(config_.exe + ".new");
  const bool on = enabled();
  change([on](UpdateState& s) { s.status = on ? "idle" : "disabled"; });
}

void Updater::reportFailedStart() {
  log("a versão nova não abriu; esta versão voltou no lugar dela");
  change([](UpdateState& s) {
    s.status = "error";
    s.error = "A versão nova não abriu; o aplicativo voltou para a versão anterior.";
  });
}

Status Updater::verifyAs(std::string_view kind, const Manifest& m, const char* badSig, const char* badFields) const {
  auto key = base64Decode(config_.key);
  // An Ed25519 public key is 32 bytes; any other decoded length is rejected before verification.
  if (!key || key->size() != 32) return fail("chave pública de atualização inválida");
  auto sig = base64Decode(m.sig);
  // The signed text starts with kind, so an update manifest's signature does not validate as a
  // setup manifest, nor the reverse.
  if (!sig || !ed25519Verify(*key, signedText(kind, m), *sig)) return fail(badSig);
  // A correctly signed manifest is still bounded: size from 1 to 209715200 bytes, 64 hex
  // characters of SHA-256, an https URL.
  if (m.version <= 0 || m.size < 1 || m.size > kMaxSize || m.sha256.size() != 64 || !m.url.starts_with("https://"))
    return fail(badFields);
  return {};
}

Status Updater::verify(const Manifest& m) const {
  return verifyAs("tovra-update", m, "assinatura do manifesto não confere", "manifesto com campos inválidos");
}

Status Updater::verifySetup(const Manifest& m) const {
  return verifyAs("tovra-setup", m, "assinatura do instalador não confere",
                  "manifesto do instalador com campos inválidos");
}

Result<Manifest> Updater::fetchManifest(std::stop_token stop) {
  auto resp = getManifest(config_.base, service::kUpdateManifest, config_.manifestTimeout, stop);
  if (!resp) return fail(resp.error());
  if (resp->status != 200) return fail("servidor respondeu " + std::to_string(resp->status));
  auto m = parseManifest(resp->body);
  if (!m) return fail(Error::wrap("manifesto inválido", m.error()));
  if (auto st = verify(*m); !st) return fail(st.error());
  return m;
}

// Clears the busy mark on every way out of a check or a download.
class Updater::BusyMark {
 public:
  explicit BusyMark(Updater& u) : u_(u) {}
  ~BusyMark() {
    std::lock_guard lock(u_.mu_);
    u_.busy_ = false;
  }

 private:
  Updater& u_;
};

Result<bool> Updater::check(std::stop_token stop) {
  if (!enabled()) return fail("atualização automática indisponível nesta versão");
  {
    std::lock_guard lock(mu_);
    // A check or download already running makes this return false, not an error, and leaves the
    // state unchanged.
    if (busy_) return false;
    busy_ = true;
  }
  // Declared only after busy_ is set, so every return below clears it and the early return above
  // does not.
  BusyMark done(*this);
  change([](UpdateState& s) {
    s.status = "checking";
    s.error.clear();
  });
  auto m = fetchManifest(stop);
  if (!m) {
    log("consulta falhou: " + m.error().text());
    change([](UpdateState& s) {
      s.status = "error";
      s.error = "Não consegui consultar o servidor de atualizações. Confira a internet.";
    });
    return fail(m.error());
  }
  // Only a strictly higher version counts: with current 41, a manifest of 41 gives uptodate and
  // one of 42 gives available.
  const bool newer = config_.current < m->version;
  if (newer) {
    {
      std::lock_guard lock(mu_);
      // Stored only when newer, so download needs a newer manifest from this check or an earlier
      // one.
      manifest_ = *m;
    }
    log("versão " + std::to_string(m->version) + " disponível (instalada " + std::to_string(config_.current) + ")");
  }
  change([&](UpdateState& s) {
    s.status = newer ? "available" : "uptodate";
    s.latest = m->version;
    s.notes = m->notes;
    if (newer) s.progress = 0;
  });
  return newer;
}

Status Updater::downloadFailed(const std::string& message, const std::string& inner) {
  log(message + ": " + inner);
  // The partial file is removed, so no unverified .new stays beside the executable.
  removeQuietly(config_.exe + ".new");
  change([&](UpdateState& s) {
    s.status = "error";
    s.error = message;
    s.progress = 0;
  });
  return fail(Error::wrap(message, Error(inner)));
}

Status Updater::download(std::stop_token stop) {
  Manifest m;
  {
    std::lock_guard lock(mu_);
    // A file already downloaded and verified makes a repeat call succeed without any work.
    if (!ready_.empty()) return {};
    // The busy flag is shared with check, so a download is refused while a check runs, with the
    // same message as when no newer version is known.
    if (!manifest_ || busy_) return fail("nenhuma versão nova para baixar");
    busy_ = true;
    m = *manifest_;
  }
  BusyMark done(*this);
  change([](UpdateState& s) {
    s.status = "downloading";
    s.error.clear();
    s.progress = 0;
  });
  const std::string target = config_.exe + ".new";
  // Size and hash come from the signed manifest; the progress callback publishes each percent
  // through change.
  DownloadOutcome o = downloadChecked(
      m.url, config_.downloadTimeout, target, 0755, std::uint64_t(m.size), m.sha256,
      [this](int percent) { change([percent](UpdateState& s) { s.progress = percent; }); }, stop);
  switch (o.fault) {
    case DownloadFault::kNone: break;
    case DownloadFault::kTransport: return downloadFailed("O download falhou. Confira a internet e tente de novo.", o.detail);
    case DownloadFault::kStatus: return downloadFailed("O servidor não entregou o arquivo da atualização.", o.detail);
    case DownloadFault::kCreate:
      return downloadFailed(
          "Não consegui gravar a atualização na pasta do aplicativo. Ela precisa permitir gravação.", o.detail);
    case DownloadFault::kTooBig: return downloadFailed("O arquivo baixado é maior que o anunciado.", o.detail);
    case DownloadFault::kWrite: return downloadFailed("Não consegui gravar a atualização (disco cheio?).", o.detail);
    case DownloadFault::kClose: return downloadFailed("Não consegui gravar a atualização.", o.detail);
    case DownloadFault::kMismatch:
      return downloadFailed("O arquivo baixado não confere com a assinatura. Nada foi instalado.", o.detail);
    case DownloadFault::kRead:
    // A read error and a stop share one message, asking for a retry.
    case DownloadFault::kStopped: return downloadFailed("O download foi interrompido. Tente de novo.", o.detail);
  }
  {
    std::lock_guard lock(mu_);
    // Set only after a successful, verified download; swap reads it to find the file.
    ready_ = target;
  }
  log("versão " + std::to_string(m.version) + " baixada e conferida");
  change([](UpdateState& s) {
    s.status = "ready";
    s.progress = 100;
  });
  return {};
}

Status Updater::swap() {
  std::string ready;
  {
    std::lock_guard lock(mu_);
    ready = ready_;
  }
  if (ready.empty()) return fail("a atualização ainda não foi baixada");
  change([](UpdateState& s) { s.status = "installing"; });
  const std::string& exe = config_.exe;
  // Any earlier .old is removed first, since creating the hard link fails when that name already
  // exists.
  removeQuietly(exe + ".old");
  auto failed = [this](const std::error_code& ec) {
    change([](UpdateState& s) {
      s.status = "error";
      s.error = "Não consegui trocar o arquivo do aplicativo.";
    });
    return fail(ec.message());
  };
  std::error_code ec;
#ifdef _WIN32
  // A running program cannot be replaced, only renamed: it steps aside, then the new one takes its name.
  fs::rename(fsPath(exe), fsPath(exe + ".old"), ec);
  if (ec) return failed(ec);
  // When the new file cannot take the name, the old one is renamed back so the executable's name
  // is not left empty.
  fs::rename(fsPath(ready), fsPath(exe), ec);
  if (ec) {
    std::error_code back;
    fs::rename(fsPath(exe + ".old"), fsPath(exe), back);
    return failed(ec);
  }
#else
  // The previous executable is kept as ".old" by a second name (or a copy), then the new one replaces
  // it in one step: at every moment a complete executable answers to the application's name, even
  // when the process is killed half way.
  if (config_.onStep) config_.onStep("keep-old");
  // A hard link gives .old the same file without copying; when linking fails, a full copy is made
  // instead.
  fs::create_hard_link(fsPath(exe), fsPath(exe + ".old"), ec);
  if (ec) {
    ec.clear();
    fs::copy_file(fsPath(exe), fsPath(exe + ".old"), fs::copy_options::overwrite_existing, ec);
    if (ec) return failed(ec);
  }
  if (config_.onStep) config_.onStep("replace");
  // rename replaces exe in one step; on failure the .old just made is removed and exe is left as
  // it was.
  fs::rename(fsPath(ready), fsPath(exe), ec);
  if (ec) {
    removeQuietly(exe + ".old");
    return failed(ec);
  }
#endif
  if (config_.onStep) config_.onStep("done");
  return {};
}

Result<Manifest> Updater::fetchSetup(std::stop_token stop, const std::string& base, const std::string& dest) {
  // Uses the base passed in rather than the configured one, and the setup manifest's path.
  auto resp = getManifest(base, service::kSetupManifest, config_.manifestTimeout, stop);
  if (!resp) return fail(resp.error());
  if (resp->status != 200) return fail("setup.json: servidor respondeu " + std::to_string(resp->status));
  auto m = parseManifest(resp->body);
  if (!m) return fail(Error::wrap("setup.json inválido", m.error()));
  if (auto st = verifySetup(*m); !st) return fail(st.error());
  // No progress callback is given; the file goes to dest with mode 0755.
  DownloadOutcome o =
      downloadChecked(m->url, config_.downloadTimeout, dest, 0755, std::uint64_t(m->size), m->sha256, nullptr, stop);
  if (o) return m;
  // Any failed download leaves no file at dest.
  removeQuietly(dest);
  if (o.fault == DownloadFault::kStatus) return fail("instalador: servidor respondeu " + std::to_string(o.status));
  // A size overrun and a hash mismatch are both reported as not matching the signature.
  if (o.fault == DownloadFault::kMismatch || o.fault == DownloadFault::kTooBig)
    return fail("o instalador baixado não confere com a assinatura");
  return fail(o.detail);
}

}  // namespace marvane::update
