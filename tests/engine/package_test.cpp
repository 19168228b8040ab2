// Signed packages against the vendor-service stand-in over HTTPS on loopback: the signature and the
// manifest's limits, the streamed download with its size and hash checks, the archive's entries,
// the install folder's swap, and every case of the attack list, each leaving nothing installed and
// no temporary file behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "base/crypto.h"
#include "engine/launch.h"
#include "engine/package.h"
#include "keys.h"
#include "stand_in.h"
#ifndef _WIN32
#include "support/proc.h"
#endif
#include "support/signing_keys.h"
#include "support/tempdir.h"
#include "zip_builder.h"

using namespace marvane;
using namespace std::chrono_literals;
using nlohmann::json;
using vendorsim::Fault;
using vendorsim::ZipEntry;
namespace fs = std::filesystem;

namespace {

// The engine's file name on this system ("stravo-engine", with ".exe" on Windows).
const std::string kEngine = engine::kEngineFile;

// A missing file gives an empty string, since the stream fails to open and the iterator range is
// empty.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Holds the engine file, LICENSE, NOTICE.md, an extra text file and a directory entry. The install
// filter takes only some of these (LICENSE is kept, extra.txt is not), so the archive also tests
// the filter.
std::string engineZip(const std::string& body = "engine v2") {
  return vendorsim::buildZip({{.name = kEngine, .data = body},
                              {.name = "LICENSE", .data = "licença"},
                              {.name = "NOTICE.md", .data = "avisos"},
                              {.name = "extra.txt", .data = "não deve ser extraído"},
                              {.name = "docs/", .directory = true}});
}

// Each test runs against a local HTTPS server on loopback with its own temporary install root.
class Packages : public ::testing::Test {
 protected:
  // The signing keys and certificate setup are built once for the suite. An empty caPath means no
  // certificate authority is available, and no test can reach the HTTPS server.
  static void SetUpTestSuite() {
    trust = new testsupport::TrustedTestKeys();
    ASSERT_FALSE(trust->caPath.empty());
    keys = &trust->keys;
  }
  // `keys` points into `trust`, so it is cleared together with the object it refers to.
  static void TearDownTestSuite() {
    delete trust;
    keys = nullptr;
  }
  // A new server per test keeps published files and faults from leaking between tests. The
  // trailing "/" on baseUrl lets relative paths be appended. The 3 s timeouts keep the
  // stalled-body case (a 10 s stall) short.
  void SetUp() override {
    server = std::make_unique<vendorsim::StandIn>(*keys);
    auto url = server->start();
    ASSERT_TRUE(url);
    service.baseUrl = *url + "/";
    service.publicKey = keys->publicKeyBase64;
    service.root = dir.file("root");
    service.latestTimeout = 3s;
    service.manifestTimeout = 3s;
    service.downloadTimeout = 3s;
  }
  // Install folder for the standard engine; expectClean expects its name in the root to be
  // "engine".
  std::string folder() { return engine::installFolder(service, engine::standardEngine()); }
  // Nothing but the install folder (when one is expected) is left in the root.
  void expectClean(bool installed) {
    // Lists everything left in the root, so a leftover ".old", ".new" or "-download.zip" fails the
    // check.
    std::vector<std::string> names;
    if (fs::exists(service.root))
      for (const auto& e : fs::directory_iterator(service.root)) names.push_back(e.path().filename().string());
    // The streamed message, including names.front(), is evaluated only when the check fails, which
    // here means names is not empty.
    if (installed)
      EXPECT_EQ(names, std::vector<std::string>{"engine"});
    else
      EXPECT_TRUE(names.empty()) << names.front();
  }
  // Publishes an engine archive under a manifest whose fields may be changed before signing.
  std::string manifestFor(const std::string& zip, const std::function<void(json&)>& change = nullptr,
                          std::string_view kind = "tovra-engine") {
    // Publishes the archive at a fixed path with its real hash and size, then lets `change` edit
    // fields before signing. Edited fields are therefore signed, which tests the field limits and
    // not the signature. `kind` is signed too, so another kind yields a valid signature for the
    // wrong package type.
    server->put("/pacotes/motor.zip", zip);
    json m = {{"name", "2.0"}, {"url", server->baseUrl() + "/pacotes/motor.zip"}, {"sha256", vendorsim::sha256Hex(zip)},
              {"size", zip.size()}, {"date", "2026-12-01"}};
    if (change) change(m);
    // The values are read back from the JSON after `change`, so an edited size or URL is what gets
    // signed.
    std::string text = vendorsim::signedManifest(*keys, kind, m["name"].get<std::string>(), m["sha256"].get<std::string>(),
                                                 m["size"].get<int64_t>(), m["url"].get<std::string>(),
                                                 m["date"].get<std::string>());
    // Overwrites the manifest at the same path, so the last call wins.
    server->put("/atualizacoes/motor.json", text, "application/json");
    return text;
  }

  static inline vendorsim::TestKeys* keys = nullptr;
  static inline testsupport::TrustedTestKeys* trust = nullptr;
  testsupport::TempDir dir;
  std::unique_ptr<vendorsim::StandIn> server;
  engine::PackageService service;
};

}  // namespace

// Changing name, hash, size, URL or kind breaks the signature, and so do a bad or empty sig. An
// upper-case hash and a different date still verify.
TEST_F(Packages, SignatureCoversKindNameHashSizeAndUrlButNotDate) {
  const std::string zip = engineZip();
  auto m = engine::parseManifest(manifestFor(zip));
  ASSERT_TRUE(m);
  const auto limit = engine::standardEngine().sizeLimit;
  EXPECT_TRUE(engine::verifyPackage("tovra-engine", limit, *m, keys->publicKeyBase64));
  // Upper-case hash: the signed text uses lower case.
  auto upper = *m;
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : upper.sha256) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(engine::verifyPackage("tovra-engine", limit, upper, keys->publicKeyBase64));
  auto dated = *m;
  dated.date = "outro dia";
  EXPECT_TRUE(engine::verifyPackage("tovra-engine", limit, dated, keys->publicKeyBase64));

  const std::string bad = "a assinatura do pacote não confere";
  struct Case {
    const char* what;
    std::function<void(engine::Manifest&)> change;
    std::string kind;
    std::string text;
  } cases[] = {
      {"name", [](auto& x) { x.name = "9.9"; }, "tovra-engine", bad},
      {"sha256", [](auto& x) { x.sha256[0] = x.sha256[0] == 'a' ? 'b' : 'a'; }, "tovra-engine", bad},
      {"size", [](auto& x) { x.size += 1; }, "tovra-engine", bad},
      {"url", [](auto& x) { x.url += "?x"; }, "tovra-engine", bad},
      {"kind", nullptr, "tovra-engine-mrv", bad},
      {"sig not base64", [](auto& x) { x.sig = "@@@@"; }, "tovra-engine", bad},
      {"sig empty", [](auto& x) { x.sig.clear(); }, "tovra-engine", bad},
  };
  for (const auto& c : cases) {
    auto x = *m;
    if (c.change) c.change(x);
    auto st = engine::verifyPackage(c.kind, limit, x, keys->publicKeyBase64);
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().text(), c.text) << c.what;
  }
  // An empty key, a key too short, a key that is not base64, or the hex form of the key all give
  // the "no key" text, not the bad-signature text. The key is decoded and checked before any
  // signature check.
  for (const std::string& key : std::vector<std::string>{"", "AAAA", "não é base64", keys->publicKeyHex}) {
    auto st = engine::verifyPackage("tovra-engine", limit, *m, key);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "esta versão do aplicativo não tem a chave para conferir o motor");
  }
}

// Size must be from 1 to the kind's limit, the name must be non-empty, the hash full length and
// the URL HTTPS. limit + 1 passes under the other package kind's limit, so that limit is larger.
// These cases fail with a fixed text even though their signatures are valid.
TEST_F(Packages, FieldLimitsPerKind) {
  const auto limit = engine::standardEngine().sizeLimit;
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    std::uint64_t limit;
    bool ok;
  } cases[] = {
      {"size at the limit", [&](json& m) { m["size"] = limit; }, limit, true},
      {"one byte above", [&](json& m) { m["size"] = limit + 1; }, limit, false},
      {"the same for the Xbox runtime", [&](json& m) { m["size"] = limit + 1; }, engine::xboxRuntime().sizeLimit, true},
      {"size 0", [](json& m) { m["size"] = 0; }, limit, false},
      {"negative size", [](json& m) { m["size"] = -5; }, limit, false},
      {"empty name", [](json& m) { m["name"] = ""; }, limit, false},
      {"short hash", [](json& m) { m["sha256"] = "abcd"; }, limit, false},
      {"http url", [](json& m) { m["url"] = "http://127.0.0.1/pacotes/motor.zip"; }, limit, false},
  };
  for (const auto& c : cases) {
    auto m = engine::parseManifest(manifestFor(engineZip(), c.change));
    ASSERT_TRUE(m) << c.what;
    auto st = engine::verifyPackage("tovra-engine", c.limit, *m, keys->publicKeyBase64);
    EXPECT_EQ(bool(st), c.ok) << c.what;
    if (!st) {
      EXPECT_EQ(st.error().text(), "manifesto do motor com campos inválidos") << c.what;
    }
  }
  // Wrong field types are not a manifest.
  for (std::string text : {R"({"name": 2})", R"({"size": "12"})", R"([1])", "não é json", R"({"size": 1.5})"})
    EXPECT_FALSE(engine::parseManifest(text)) << text;
}

// A large install is checked end to end. Only the filtered files are extracted, VERSION holds the
// name plus a newline, and the engine is executable on POSIX. Progress rises with no repeats and
// ends at 100, and a second install replaces the first.
TEST_F(Packages, InstallsTheEngineFilesStampsTheVersionAndReportsProgress) {
  // Big enough for several 256 KiB chunks.
  std::string body(1'000'000, 'x');
  // Writes a varied byte every 7 positions so the body is not one repeated byte.
  for (size_t i = 0; i < body.size(); i += 7) body[i] = char(i);
  const std::string zip = engineZip(body);
  manifestFor(zip);
  std::vector<int> seen;
  auto got = engine::fetchPackage(service, engine::standardEngine(), [&](int p) { seen.push_back(p); });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, folder());
  EXPECT_EQ(readFile(fs::path(folder()) / kEngine), body);
  EXPECT_TRUE(fs::exists(fs::path(folder()) / "LICENSE"));
  EXPECT_FALSE(fs::exists(fs::path(folder()) / "extra.txt"));
  EXPECT_EQ(readFile(fs::path(folder()) / "VERSION"), "2.0\n");
  // VERSION holds "2.0\n" while installedVersion returns "2.0", so the trailing newline is
  // removed.
  EXPECT_EQ(engine::installedVersion(folder()), "2.0");
#ifndef _WIN32
  EXPECT_TRUE((fs::status(fs::path(folder()) / kEngine).permissions() & fs::perms::owner_exec) != fs::perms::none);
#endif
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());  // each percentage once
  expectClean(true);
  // The manifest was asked for without caches; the latest version reads the same manifest.
  EXPECT_EQ(server->requests("/atualizacoes/motor.json").back().header("Cache-Control"), "no-cache");
  auto latest = engine::latestVersion(service, engine::standardEngine());
  ASSERT_TRUE(latest);
  EXPECT_EQ(*latest, "2.0");

  // A second install replaces the first whole.
  manifestFor(engineZip("engine v3"), [](json& m) { m["name"] = "3.0"; });
  ASSERT_TRUE(engine::fetchPackage(service, engine::standardEngine(), nullptr));
  EXPECT_EQ(readFile(fs::path(folder()) / kEngine), "engine v3");
  EXPECT_EQ(engine::installedVersion(folder()), "3.0");
  expectClean(true);
}

// Every hostile answer and archive fails with its text, leaves the installed package as it was and
// removes the download and the half-made folder.
TEST_F(Packages, TheAttackListInstallsNothing) {
  // An engine is installed first: every case below must leave it untouched.
  manifestFor(engineZip("engine v1"), [](json& m) { m["name"] = "1.0"; });
  // The 1.0 install is the baseline that every hostile case must leave unchanged.
  ASSERT_TRUE(engine::fetchPackage(service, engine::standardEngine(), nullptr));

  const std::string good = engineZip();
  const std::string badSig = "a assinatura do pacote não confere";
  const std::string mismatch = "o motor baixado não confere com a assinatura; nada foi instalado";
  // Builds an archive with a valid engine plus one extra entry under test.
  auto withEntry = [](ZipEntry e) {
    return vendorsim::buildZip({{.name = kEngine, .data = "x"}, std::move(e)});
  };
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string text;  // the whole error text, or its start when it ends with "*"
  };
  // A one-byte-shorter body fails on the hash, not the size. A longer or endless body is cut off
  // at the announced size. A redirect is not followed and is reported as status 302. A port with
  // no listener gives the connection-failed text.
  std::vector<Case> cases = {
      {"manifest signed for the enhanced engine", [&] { manifestFor(good, nullptr, "tovra-engine-mrv"); }, badSig},
      {"name changed after signing",
       [&] {
         json m = json::parse(manifestFor(good));
         m["name"] = "9.0";
         server->put("/atualizacoes/motor.json", m.dump());
       },
       badSig},
      {"url changed after signing",
       [&] {
         json m = json::parse(manifestFor(good));
         m["url"] = server->baseUrl() + "/pacotes/outro.zip";
         server->put("/atualizacoes/motor.json", m.dump());
       },
       badSig},
      {"size one above the limit",
       [&] { manifestFor(good, [](json& m) { m["size"] = 200 * 1024 * 1024 + 1; }); },
       "manifesto do motor com campos inválidos"},
      {"http url", [&] { manifestFor(good, [](json& m) { m["url"] = "http://127.0.0.1:1/x.zip"; }); },
       "manifesto do motor com campos inválidos"},
      {"manifest not found", [&] { manifestFor(good); server->fault("/atualizacoes/motor.json", Fault::status(404)); },
       "o servidor não entregou o pacote (HTTP 404)"},
      {"manifest not JSON", [&] { server->put("/atualizacoes/motor.json", "<html>"); }, "manifesto inválido: *"},
      {"archive one byte longer", [&] { manifestFor(good); server->fault("/pacotes/motor.zip", Fault::longerBody()); },
       "o pacote do motor é maior que o anunciado"},
      {"archive one byte shorter", [&] { manifestFor(good); server->fault("/pacotes/motor.zip", Fault::shorterBody()); },
       mismatch},
      {"flipped byte", [&] { manifestFor(good); server->fault("/pacotes/motor.zip", Fault::flippedByte()); }, mismatch},
      {"endless body",
       [&] { manifestFor(good); server->fault("/pacotes/motor.zip", Fault::endlessBody()); },
       "o pacote do motor é maior que o anunciado"},
      {"2 GiB announced", [&] { manifestFor(good); server->fault("/pacotes/motor.zip", Fault::hugeLength()); },
       "o download do motor *"},
      {"stalled past the deadline",
       [&] { manifestFor(good); server->fault("/pacotes/motor.zip", Fault::slowBody(10s)); },
       "o download do motor foi interrompido: *"},
      {"no answer at all",
       [&] { manifestFor(good, [](json& m) { m["url"] = "https://127.0.0.1:1/pacotes/motor.zip"; }); },
       "o download do motor falhou (confira a internet): *"},
      {"redirect to another host",
       [&] { manifestFor(good); server->fault("/pacotes/motor.zip", Fault::redirect("https://localhost:1/x.zip")); },
       "o servidor não entregou o pacote do motor (HTTP 302)"},
      {"archive status 500", [&] { manifestFor(good); server->fault("/pacotes/motor.zip", Fault::status(500)); },
       "o servidor não entregou o pacote do motor (HTTP 500)"},
      {"not a zip", [&] { manifestFor("isto não é um zip"); }, "pacote inválido: *"},
      {"entry ../x", [&] { manifestFor(withEntry({.name = "../x", .data = "x"})); }, "*"},
      {"engine only in a subfolder",
       [&] { manifestFor(vendorsim::buildZip({{.name = "bin/" + kEngine, .data = "x"}})); },
       "o pacote não tem o " + kEngine},
  };
  // Both faults are cleared first, because an `arrange` may set one that would otherwise carry
  // into the next case.
  for (const auto& c : cases) {
    server->clearFault("/atualizacoes/motor.json");
    server->clearFault("/pacotes/motor.zip");
    c.arrange();
    auto got = engine::fetchPackage(service, engine::standardEngine(), nullptr);
    ASSERT_FALSE(got) << c.what;
    const std::string text = got.error().text();
    // A trailing "*" compares only the fixed start, since the rest of the text comes from the
    // underlying error.
    if (c.text.ends_with("*"))
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 1))) << c.what << ": " << text;
    else
      EXPECT_EQ(text, c.text) << c.what;
    // Version, engine bytes and a clean root are checked after every case, so a failure
    // mid-install must restore the old folder and remove the download.
    EXPECT_EQ(engine::installedVersion(folder()), "1.0") << c.what;
    EXPECT_EQ(readFile(fs::path(folder()) / kEngine), "engine v1") << c.what;
    expectClean(true);
  }
}

// Archive entries checked one by one: a single bad entry refuses the whole package, whether or not
// the filter would take it.
TEST_F(Packages, ExtractionRefusesUnsafeEntries) {
  // With an empty filter every entry is taken and no file is required; otherwise the engine file
  // is required. Any unsafe entry fails the whole call, even one the filter would skip.
  struct Case {
    std::string what;
    std::vector<ZipEntry> entries;
    std::vector<std::string> filter;
    std::string text;
  } cases[] = {
      {"climbing out", {{.name = "../x", .data = "x"}}, {}, "pacote com caminho inválido: \"../x\""},
      {"climbing out beside a filtered engine", {{.name = kEngine, .data = "x"}, {.name = "../x", .data = "x"}},
       {kEngine}, "pacote com caminho inválido: \"../x\""},
      {"climbing inside", {{.name = "a/../../x", .data = "x"}}, {}, "pacote com caminho inválido: \"a/../../x\""},
      {"absolute", {{.name = "/abs", .data = "x"}}, {}, "pacote com caminho inválido: \"/abs\""},
      {"drive", {{.name = "C:\\x", .data = "x"}}, {}, "pacote com caminho inválido: \"C:\\\\x\""},
      {"backslash", {{.name = "a\\..\\x", .data = "x"}}, {}, "pacote com caminho inválido: \"a\\\\..\\\\x\""},
      {"stream colon", {{.name = "a:b", .data = "x"}}, {}, "pacote com caminho inválido: \"a:b\""},
      {"device name", {{.name = "dir/NUL.txt", .data = "x"}}, {}, "pacote com caminho inválido: \"dir/NUL.txt\""},
      {"symbolic link", {{.name = "link", .data = "/etc/passwd", .symlink = true}}, {},
       "pacote com caminho inválido: \"link\""},
      {"duplicate", {{.name = "a", .data = "1"}, {.name = "a", .data = "2"}}, {}, "pacote inválido: *"},
      {"size lies", {{.name = "a", .data = std::string(5000, 'z'), .compress = true, .lieSize = 10}}, {},
       "não consegui extrair a (disco cheio?): *"},
      {"required missing", {{.name = "LICENSE", .data = "x"}}, {kEngine, "LICENSE"},
       "o pacote não tem o " + kEngine},
  };
  for (const auto& c : cases) {
    const std::string zipPath = dir.file("a.zip");
    std::ofstream(zipPath, std::ios::binary) << vendorsim::buildZip(c.entries);
    // The pointer difference gives the case's index, so each case extracts into its own folder.
    const std::string target = dir.file("out-" + std::to_string(&c - cases));
    auto st = engine::extractFiles(zipPath, target, c.filter, c.filter.empty() ? "" : kEngine);
    ASSERT_FALSE(st) << c.what;
    if (c.text.ends_with("*")) {
      EXPECT_TRUE(st.error().text().starts_with(c.text.substr(0, c.text.size() - 1))) << c.what << ": " << st.error().text();
    } else {
      EXPECT_EQ(st.error().text(), c.text) << c.what;
    }
    // "x" directly in dir is where "../x" would land from an out-N folder, so this shows nothing
    // escaped.
    EXPECT_FALSE(fs::exists(dir.file("x"))) << c.what;
  }
  // Nested folders of plain names are fine for the Xbox runtime (every file taken).
  const std::string zipPath = dir.file("ok.zip");
  // A directory entry, a nested file and a "./" prefix are all allowed when every segment is a
  // plain name.
  std::ofstream(zipPath, std::ios::binary) << vendorsim::buildZip(
      {{.name = "lib/", .directory = true}, {.name = "lib/a.so", .data = "a"}, {.name = "./b", .data = "b"}});
  ASSERT_TRUE(engine::extractFiles(zipPath, dir.file("ok"), {}, ""));
  EXPECT_EQ(readFile(dir.file("ok/lib/a.so")), "a");
}

// The entry expands to 1600 MiB, above the 1500 MiB cap in the error text, and is refused before
// the output file is created.
TEST_F(Packages, AZipBombPastTheCapIsRefusedBeforeItIsWritten) {
  const std::string zipPath = dir.file("bomb.zip");
  std::ofstream(zipPath, std::ios::binary) << vendorsim::buildZipBomb(kEngine, 1600ull << 20);
  auto st = engine::extractFiles(zipPath, dir.file("out"), {}, "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "não consegui extrair " + kEngine + " (disco cheio?): maior que 1500 MiB");
  EXPECT_FALSE(fs::exists(dir.file("out/" + kEngine)));
}

TEST_F(Packages, ASwapCutShortIsFinishedOrUndoneAtTheNextLook) {
  // The old install stepped aside and the process died before the new one took its place.
  fs::create_directories(folder() + ".old");
  std::ofstream(folder() + ".old/VERSION") << "1.0\n";
  fs::create_directories(folder() + ".new");
  std::ofstream(folder() + "-download.zip") << "partial";
  // Moves ".old" back into place and removes ".new" and the partial download, as expectClean and
  // the 1.0 version show.
  engine::recoverPackage(folder());
  EXPECT_EQ(engine::installedVersion(folder()), "1.0");
  expectClean(true);
  // The new one was in place and only the old one was left to remove.
  fs::create_directories(folder() + ".old");
  engine::recoverPackage(folder());
  EXPECT_EQ(engine::installedVersion(folder()), "1.0");
  expectClean(true);
}

#ifndef _WIN32  // the child is killed with a POSIX signal
// A child process installs a new version and is killed with SIGKILL as it reaches each step; the
// next look finds the old package or the new one, whole, and no leftovers.
TEST_F(Packages, AKillAtAnyStepLeavesTheOldOrTheNewPackage) {
  // Each pass wipes the root, installs 1.0 and publishes 2.0. A child process then installs 2.0
  // and is killed with SIGKILL at the named step. The test expects 128 + SIGKILL from wait, the
  // usual code for death by that signal.
  for (const char* at : {"download", "extract", "stamp", "swap-old", "swap-new", "done"}) {
    fs::remove_all(service.root);
    manifestFor(engineZip("engine v1"), [](json& m) { m["name"] = "1.0"; });
    ASSERT_TRUE(engine::fetchPackage(service, engine::standardEngine(), nullptr));
    manifestFor(engineZip("engine v2"), [](json& m) { m["name"] = "2.0"; });

    // In a process of its own, killed at that step.
    testsupport::Proc child(PACKAGE_STEP_BIN, {service.baseUrl, service.publicKey, service.root, at});
    ASSERT_EQ(child.wait(60s), 128 + SIGKILL) << at << ": " << child.stderrText();

    // After recovery there must be one whole version, with its matching engine bytes and a clean
    // root. A kill during download must keep 1.0, and a kill at "done" must keep 2.0.
    engine::recoverPackage(folder());
    const std::string version = engine::installedVersion(folder());
    const std::string body = readFile(fs::path(folder()) / kEngine);
    EXPECT_TRUE((version == "1.0" && body == "engine v1") || (version == "2.0" && body == "engine v2"))
        << at << ": " << version << " " << body;
    expectClean(true);
    if (std::string_view(at) == "done") {
      EXPECT_EQ(version, "2.0");
    } else if (std::string_view(at) == "download") {
      EXPECT_EQ(version, "1.0");
    }
  }
}
#endif
