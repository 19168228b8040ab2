// The vendor-service stand-in and its fixtures: manifest signatures checked with OpenSSL, archives
// read back with libzip, every fault fetched with libcurl over HTTPS trusting only the test CA, and
// the program serving a folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#ifdef HAVE_LIBZIP
#include <zip.h>
#endif

#include "keys.h"
#include "stand_in.h"
#include "support/proc.h"
#include "support/tempdir.h"
#include "zip_builder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vendorsim::Fault;
using vendorsim::StandIn;
using vendorsim::TestKeys;
using vendorsim::ZipEntry;

// One set of keys for the whole program: making them is the slow part.
const TestKeys& keys() {
  static const TestKeys k = vendorsim::makeTestKeys();
  return k;
}

// EVP_DecodeBlock writes three bytes for every four characters and counts '=' padding as zero
// bytes, so its length is trimmed by the padding. For example, a 44-character key ending in one
// '=' decodes to 33 bytes, and dropping 1 leaves the 32 raw bytes. The output buffer is
// input-sized, which is always enough. A decode error gives an empty string.
std::string unbase64(const std::string& s) {
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return "";
  size_t pad = s.ends_with("==") ? 2 : s.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Builds a raw Ed25519 public key and runs the one-shot DigestVerify with no digest, as Ed25519
// needs. A bad key length, a failed allocation, a bad decode or a wrong signature all give false.
// Both free calls accept null in OpenSSL, so they run even when setup failed.
bool verifies(const std::string& publicKey, const std::string& text, const std::string& sigBase64) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig = unbase64(sigBase64);
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which is undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What the application signs over: kind, then the manifest's fields.
std::string signedText(const std::string& kind, const json& m) {
  // Five newline-terminated lines, each ending in '\n'. For example, kind k, name n, hash ABC,
  // size 1234 and url u give "k\nn\nabc\n1234\nu\n". Only the hash is lowercased.
  return kind + "\n" + m["name"].get<std::string>() + "\n" + lower(m["sha256"].get<std::string>()) + "\n" +
         std::to_string(m["size"].get<int64_t>()) + "\n" + m["url"].get<std::string>() + "\n";
}

TEST(TestKeysTest, ManifestSignatureCoversTheFiveLinesOnly) {
  const TestKeys& k = keys();
  // Base64 of 32 bytes is 11 groups of four characters, 44 with one '=', and hex is two characters
  // per byte, 64.
  ASSERT_EQ(k.signingPublic.size(), 32u);
  EXPECT_EQ(unbase64(k.publicKeyBase64), k.signingPublic);
  EXPECT_EQ(k.publicKeyBase64.size(), 44u);
  EXPECT_EQ(k.publicKeyHex.size(), 64u);

  // Mixed case shows the hash is stored as given but signed lowercased.
  const std::string sha = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
  json m = json::parse(vendorsim::signedManifest(k, "tovra-engine", "1.4.0", sha, 1234, "https://127.0.0.1:1/p.zip"));
  EXPECT_EQ(m["sha256"], sha);  // written as given; signed in lower case
  ASSERT_TRUE(verifies(k.signingPublic, signedText("tovra-engine", m), m["sig"]));

  // A field outside the five signed lines leaves the signature valid.
  json dated = m;
  dated["date"] = "2030-01-01";
  EXPECT_TRUE(verifies(k.signingPublic, signedText("tovra-engine", dated), dated["sig"]));

  // Each entry alters exactly one signed input, and every one must break verification. The field
  // name is streamed so a failure says which one.
  std::vector<std::pair<std::string, std::function<void(json&, std::string&)>>> changes = {
      {"kind", [](json&, std::string& kind) { kind = "tovra-xbox"; }},
      {"name", [](json& j, std::string&) { j["name"] = "1.4.1"; }},
      {"sha256", [](json& j, std::string&) { j["sha256"] = std::string(64, 'a'); }},
      {"size", [](json& j, std::string&) { j["size"] = 1235; }},
      {"url", [](json& j, std::string&) { j["url"] = "https://127.0.0.1:1/q.zip"; }},
  };
  for (auto& [field, change] : changes) {
    // A fresh copy and kind per entry, so the changes never add up.
    json c = m;
    std::string kind = "tovra-engine";
    change(c, kind);
    EXPECT_FALSE(verifies(k.signingPublic, signedText(kind, c), c["sig"])) << field;
  }

  json u = json::parse(vendorsim::signedUpdateManifest(k, "tovra-update", 91, sha, 10, "https://127.0.0.1:1/a.exe",
                                                       {"nota"}));
  // Update manifests put the version number where the name goes, and the notes are not in the text
  // checked here.
  EXPECT_TRUE(verifies(k.signingPublic, "tovra-update\n91\n" + lower(sha) + "\n10\nhttps://127.0.0.1:1/a.exe\n", u["sig"]));
  EXPECT_EQ(u["notes"], json::array({"nota"}));
}

#ifdef HAVE_LIBZIP
// Discards rather than closes the handle, so nothing is ever written back.
struct Opened {
  zip_t* z = nullptr;
  ~Opened() { if (z) zip_discard(z); }
};

zip_t* openZip(const std::string& bytes, int flags = ZIP_CHECKCONS) {
  zip_error_t err;
  zip_error_init(&err);
  // With freep 0 libzip does not own the bytes, so the string must outlive the archive handle.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return nullptr;
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | flags, &err);
  if (!z) {
    ADD_FAILURE() << "libzip: " << zip_error_strerror(&err);
    // A failed open leaves the source with the caller, so it is freed here. On success the archive
    // owns it.
    zip_source_free(src);
  }
  zip_error_fini(&err);
  return z;
}

// The whole entry, or nothing when libzip reports an error (a CRC mismatch among them).
std::optional<std::string> readEntry(zip_t* z, zip_uint64_t index) {
  zip_stat_t st;
  if (zip_stat_index(z, index, 0, &st) != 0) return std::nullopt;
  zip_file_t* f = zip_fopen_index(z, index, 0);
  if (!f) return std::nullopt;
  std::string out(st.size, '\0');
  zip_int64_t n = zip_fread(f, out.data(), out.size());
  char extra;
  // A one-byte read past the stated size catches entries holding more data than their header
  // claims, and a short read or an error (such as a CRC mismatch at the end) also gives nothing.
  zip_int64_t more = zip_fread(f, &extra, 1);
  zip_fclose(f);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size || more != 0) return std::nullopt;
  return out;
}
#endif

TEST(ZipBuilderTest, HostileNamesModesAndLiesAreWrittenAsGiven) {
#ifndef HAVE_LIBZIP
  GTEST_SKIP() << "libzip-dev is not installed";
#else
  std::string big(300000, 'q');
  // Indices matter below: 0 is the executable, 2 the symlink, 9 the second dup, 10 the large
  // entry, 11 the entry with the false size and 12 the zero fill of 3 MiB plus 5 bytes (3145733).
  std::vector<ZipEntry> entries = {
      {.name = "stravo-engine.exe", .data = "MZ executável", .compress = true},
      {.name = "pasta/", .directory = true},
      {.name = "pasta/ligacao", .data = "../../etc/passwd", .symlink = true},
      {.name = "../x", .data = "1"},
      {.name = "/abs", .data = "2"},
      {.name = "C:\\x", .data = "3"},
      {.name = "a\\..\\x", .data = "4"},
      {.name = "a:b", .data = "5"},
      {.name = "dup", .data = "first"},
      {.name = "dup", .data = "second"},
      {.name = "grande.bin", .data = big, .compress = true},
      {.name = "mentira.bin", .data = "0123456789", .lieSize = 4},
      {.name = "zeros.bin", .compress = true, .zeroFill = (3u << 20) + 5},
  };
  // libzip's strict check refuses duplicate names; without them it finds nothing else to refuse.
  std::vector<ZipEntry> unique = entries;
  // Index 9 is the second "dup". Removing it leaves only unique names for the strict open.
  unique.erase(unique.begin() + 9);
  Opened strict{openZip(vendorsim::buildZip(unique))};
  EXPECT_NE(strict.z, nullptr);

  std::string bytes = vendorsim::buildZip(entries);
  // Flags 0 drop the consistency check, so the duplicate names open.
  Opened o{openZip(bytes, 0)};
  ASSERT_NE(o.z, nullptr);
  ASSERT_EQ(zip_get_num_entries(o.z, 0), static_cast<zip_int64_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    // ZIP_FL_ENC_RAW returns the stored bytes unconverted, so accented names and backslashes
    // compare exactly.
    EXPECT_STREQ(zip_get_name(o.z, i, ZIP_FL_ENC_RAW), entries[i].name.c_str());
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(o.z, i, 0, &opsys, &attributes), 0);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    // The Unix mode sits in the upper 16 bits of the external attributes: 040755 for a directory,
    // 0120777 for a symlink and 0100644 for a regular file.
    unsigned mode = attributes >> 16;
    unsigned want = entries[i].directory ? 040755 : entries[i].symlink ? 0120777 : 0100644;
    EXPECT_EQ(mode, want) << entries[i].name;
  }
  EXPECT_EQ(readEntry(o.z, 0), entries[0].data);
  EXPECT_EQ(readEntry(o.z, 2), "../../etc/passwd");
  EXPECT_EQ(readEntry(o.z, 9), "second");
  EXPECT_EQ(readEntry(o.z, 10), big);
  EXPECT_EQ(readEntry(o.z, 12), std::string((3u << 20) + 5, '\0'));  // the CRC of the pieces holds
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(o.z, 11, 0, &st), 0);
  // The header says 4 although 10 bytes are stored, so readEntry's extra-byte check refuses it.
  EXPECT_EQ(st.size, 4u);  // the lie is what a reader sees
  EXPECT_EQ(readEntry(o.z, 11), std::nullopt);

  testsupport::TempDir dir;
  ASSERT_TRUE(vendorsim::writeFile(dir.file("a.zip"), bytes));
  // Runs only where an unzip program is on PATH. Its listing must show every hostile name
  // unchanged.
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    std::string cmd = "unzip -l " + dir.file("a.zip") + " > " + dir.file("list.txt") + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string list = testsupport::readAll(dir.file("list.txt"));
    for (const char* name : {"../x", "/abs", "C:\\x", "a\\..\\x", "a:b", "pasta/ligacao"})
      EXPECT_NE(list.find(name), std::string::npos) << name << "\n" << list;
  }
#endif
}

TEST(ZipBuilderTest, BombIsSmallAndClaimsItsFullSize) {
  // 1600 MiB is 1677721600 bytes claimed, while the archive itself must stay under 2 MiB.
  const uint64_t size = uint64_t{1600} << 20;
  std::string bomb = vendorsim::buildZipBomb("stravo-engine.exe", size);
  EXPECT_LT(bomb.size(), 2u << 20);
#ifdef HAVE_LIBZIP
  Opened o{openZip(bomb)};
  ASSERT_NE(o.z, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(o.z, 0, 0, &st), 0);
  EXPECT_EQ(st.size, size);
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  zip_file_t* f = zip_fopen_index(o.z, 0, 0);
  ASSERT_NE(f, nullptr);
  // Prefilled with 'x' so that all zeros proves the first MiB was really inflated into it.
  std::string head(1 << 20, 'x');
  EXPECT_EQ(zip_fread(f, head.data(), head.size()), static_cast<zip_int64_t>(head.size()));
  EXPECT_EQ(head, std::string(1 << 20, '\0'));
  zip_fclose(f);
#endif
}

// One HTTPS exchange with libcurl.
struct Fetched {
  CURLcode code = CURLE_OK;
  // Stays 0 when no response arrived. contentLength stays -1 when no length was announced.
  long status = 0;
  std::string body;
  curl_off_t contentLength = -1;
  std::string location;
};

struct FetchOptions {
  // Trusts only the test CA by default. A test passes another CA's PEM to see the handshake
  // refused.
  std::string caPem = keys().caCertPem;
  long timeoutMs = 20000;
  bool follow = false;
  bool pathAsIs = false;
  size_t stopAfter = 0;  // abort once more than this was received (0: never)
  std::vector<std::string> headers{};
};

Fetched fetch(const std::string& url, const FetchOptions& opt = {}) {
  Fetched r;
  CURL* c = curl_easy_init();
  // CURL_BLOB_COPY makes libcurl copy the PEM, so the local blob may go out of scope after setopt.
  curl_blob ca{const_cast<char*>(opt.caPem.data()), opt.caPem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
  // Clearing CAPATH leaves the blob as the only trust source, with no system directory.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  // Only https is allowed, also for any redirect that is followed.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // "*" bypasses every proxy from the environment, so loopback is reached directly.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, opt.timeoutMs);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, opt.follow ? 1L : 0L);
  // Keeps ".." segments as written so the server, not libcurl, sees them.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, opt.pathAsIs ? 1L : 0L);
  curl_slist* hs = nullptr;
  for (const auto& h : opt.headers) hs = curl_slist_append(hs, h.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  struct Sink {
    std::string* body;
    size_t stopAfter;
  } sink{&r.body, opt.stopAfter};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // The unary + turns the captureless lambda into the plain function pointer libcurl's varargs
  // setopt needs. Returning 0 instead of n makes libcurl stop with CURLE_WRITE_ERROR.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
    auto* s = static_cast<Sink*>(ud);
    s->body->append(p, n);
    return s->stopAfter && s->body->size() > s->stopAfter ? 0 : n;
  });
  r.code = curl_easy_perform(c);
  // Read even after a failed transfer, so a body cut short still reports the status and length
  // that had arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &r.contentLength);
  char* loc = nullptr;
  // When redirects are not followed, this is the Location target. It is left empty when there is
  // none.
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc) r.location = loc;
  curl_slist_free_all(hs);
  curl_easy_cleanup(c);
  return r;
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // start yields the base URL or an error whose text is shown.
    auto b = server_.start();
    ASSERT_TRUE(b) << b.error().text();
    base_ = *b;
    body_ = std::string(100000, 'p');
    // Every seventh byte becomes the low byte of i*31 (i=7 gives 217), so a shifted, dropped or
    // flipped byte shows in comparisons.
    for (size_t i = 0; i < body_.size(); i += 7) body_[i] = static_cast<char>(i * 31);
    server_.put("/pacotes/motor-1.zip", body_, "application/zip");
    server_.put("/pacotes/outro.zip", "outro", "application/zip");
  }
  // Built before SetUp from the shared keys, so its certificate chains to the CA fetch trusts.
  StandIn server_{keys()};
  std::string base_;
  std::string body_;
};

TEST_F(StandInTest, ServesStoredBodiesOnLoopbackAndLogsRequests) {
  EXPECT_TRUE(base_.starts_with("https://127.0.0.1:"));
  Fetched r = fetch(base_ + "/pacotes/motor-1.zip?x=1", {.headers = {"Cache-Control: no-cache"}});
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, body_);
  EXPECT_EQ(fetch(base_ + "/nada").status, 404);

  // Requests are logged under the path without the query, while target keeps it.
  auto log = server_.requests("/pacotes/motor-1.zip");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/pacotes/motor-1.zip?x=1");
  // Header lookup ignores case: the request sent "Cache-Control".
  EXPECT_EQ(log[0].header("cache-control"), "no-cache");
  // The two requests are the stored hit and the 404.
  EXPECT_EQ(server_.requests().size(), 2u);

  // A client that trusts another authority refuses the server.
  TestKeys other = vendorsim::makeTestKeys();
  // Another CA cannot vouch for this server's certificate, so the handshake fails before any HTTP.
  EXPECT_EQ(fetch(base_ + "/pacotes/motor-1.zip", {.caPem = other.caCertPem}).code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(StandInTest, StatusFaultLastsForItsCount) {
  const std::string url = base_ + "/pacotes/motor-1.zip";
  // A count of 2 gives two faulted answers, after which the stored body is served again.
  server_.fault("/pacotes/motor-1.zip", Fault::status(500), 2);
  EXPECT_EQ(fetch(url).status, 500);
  EXPECT_EQ(fetch(url).status, 500);
  EXPECT_EQ(fetch(url).status, 200);
  // Without a count the fault lasts until cleared, as the three 404s show.
  server_.fault("/atualizacoes/motor.json", Fault::status(404));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(base_ + "/atualizacoes/motor.json").status, 404);
  server_.clearFault("/atualizacoes/motor.json");
  EXPECT_EQ(fetch(base_ + "/atualizacoes/motor.json").status, 404);  // nothing stored there either
}

TEST_F(StandInTest, BodyFaultsSendWhatTheyAnnounce) {
  const std::string url = base_ + "/pacotes/motor-1.zip";
  server_.fault("/pacotes/motor-1.zip", Fault::longerBody(), 1);
  Fetched longer = fetch(url);
  EXPECT_EQ(longer.code, CURLE_OK);
  // The announced length matches the extra byte, so libcurl sees a complete response.
  EXPECT_EQ(longer.body.size(), body_.size() + 1);
  EXPECT_EQ(longer.body.substr(0, body_.size()), body_);

  server_.fault("/pacotes/motor-1.zip", Fault::shorterBody(), 1);
  Fetched shorter = fetch(url);
  EXPECT_EQ(shorter.code, CURLE_OK);
  EXPECT_EQ(shorter.body, body_.substr(0, body_.size() - 1));

  server_.fault("/pacotes/motor-1.zip", Fault::flippedByte(), 1);
  Fetched flipped = fetch(url);
  EXPECT_EQ(flipped.code, CURLE_OK);
  ASSERT_EQ(flipped.body.size(), body_.size());
  size_t differing = 0;
  for (size_t i = 0; i < body_.size(); ++i) differing += flipped.body[i] != body_[i];
  EXPECT_EQ(differing, 1u);
  // The one changed byte is the middle one, index 50000.
  EXPECT_NE(flipped.body[body_.size() / 2], body_[body_.size() / 2]);

  server_.fault("/pacotes/motor-1.zip", Fault::hugeLength(), 1);
  Fetched huge = fetch(url);
  EXPECT_EQ(huge.code, CURLE_PARTIAL_FILE);
  // 2 GiB is announced but only the stored body follows before the close, so libcurl reports a
  // partial file.
  EXPECT_EQ(huge.contentLength, curl_off_t{2} << 30);
  EXPECT_EQ(huge.body, body_);

  EXPECT_EQ(fetch(url).body, body_);  // every fault was used up
}

TEST_F(StandInTest, StalledAndEndlessBodies) {
  const std::string url = base_ + "/pacotes/motor-1.zip";
  server_.fault("/pacotes/motor-1.zip", Fault::slowBody(30s), 1);
  // A 300 ms client limit against a 30 s pace: some bytes arrive, then the timeout.
  Fetched cut = fetch(url, {.timeoutMs = 300});
  EXPECT_EQ(cut.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_FALSE(cut.body.empty());
  EXPECT_LT(cut.body.size(), body_.size());

  // A 50 ms pace still finishes well inside the default 20 s limit.
  server_.fault("/pacotes/motor-1.zip", Fault::slowBody(50ms), 1);
  EXPECT_EQ(fetch(url).body, body_);

  server_.fault("/pacotes/motor-1.zip", Fault::endlessBody(), 1);
  // No length is announced (-1), and the client aborts past 4 MiB. The stream begins with the
  // stored body.
  Fetched endless = fetch(url, {.stopAfter = 4u << 20});
  EXPECT_EQ(endless.code, CURLE_WRITE_ERROR);
  EXPECT_EQ(endless.contentLength, -1);
  EXPECT_GT(endless.body.size(), 4u << 20);
  EXPECT_EQ(endless.body.substr(0, body_.size()), body_);

  EXPECT_EQ(fetch(url).body, body_);  // the server goes on after the client left
}

TEST_F(StandInTest, RedirectPointsElsewhere) {
  // No count, so the redirect stays for every request.
  server_.fault("/pacotes/motor-1.zip", Fault::redirect(base_ + "/pacotes/outro.zip"));
  Fetched r = fetch(base_ + "/pacotes/motor-1.zip");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, base_ + "/pacotes/outro.zip");
  EXPECT_EQ(fetch(base_ + "/pacotes/motor-1.zip", {.follow = true}).body, "outro");
}

TEST_F(StandInTest, PublishServesAManifestThatPointsAtItsArchive) {
  std::string zip = vendorsim::buildZip({{.name = "stravo-engine.exe", .data = "MZ"}});
  // The manifest is served under /atualizacoes/ and the archive under /pacotes/ with the version
  // in its name, and size and hash describe the archive bytes.
  json m = json::parse(server_.publish(keys(), "motor.json", "tovra-engine", "2.0.1", zip));
  EXPECT_EQ(m["url"], base_ + "/pacotes/motor-2.0.1.zip");
  EXPECT_EQ(m["size"], zip.size());
  EXPECT_TRUE(verifies(keys().signingPublic, signedText("tovra-engine", m), m["sig"]));
  Fetched served = fetch(base_ + "/atualizacoes/motor.json");
  EXPECT_EQ(json::parse(served.body), m);
  Fetched archive = fetch(m["url"]);
  EXPECT_EQ(archive.body, zip);
  EXPECT_EQ(vendorsim::sha256Hex(archive.body), m["sha256"]);

  // The update payload is served as given at the url its manifest names.
  json u = json::parse(server_.publishUpdate(keys(), "latest.json", "tovra-update", 91, "novo binário"));
  EXPECT_EQ(fetch(u["url"]).body, "novo binário");
}

TEST(VendorStandInProgramTest, ServesAFolderAndRefusesClimbingOut) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("root/atualizacoes"));
  testsupport::writeAll(dir.file("root/atualizacoes/motor.json"), "{\"name\":\"1\"}");
  testsupport::writeAll(dir.file("segredo.txt"), "fora");
  auto tls = vendorsim::writeTlsFiles(keys(), dir.path());
  ASSERT_TRUE(tls) << tls.error().text();
  // The key file must be readable and writable by its owner alone (0600).
  EXPECT_EQ(std::filesystem::status(tls->keyPath).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The program prints its base URL as its first stdout line, and its stderr is shown if none
  // came.
  testsupport::Proc p(VENDOR_STAND_IN_BIN, {"--root", dir.file("root"), "--cert", tls->certPath, "--key", tls->keyPath});
  auto base = p.readLine();
  ASSERT_TRUE(base) << p.stderrText();
  ASSERT_TRUE(base->starts_with("https://127.0.0.1:")) << *base;

  Fetched r = fetch(*base + "/atualizacoes/motor.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"name\":\"1\"}");
  EXPECT_EQ(fetch(*base + "/atualizacoes/nada.json").status, 404);
  for (const char* path : {"/../segredo.txt", "/atualizacoes/../../segredo.txt", "/atualizacoes/..", "/.."}) {
    // pathAsIs sends the ".." segments unresolved. Each must get 403 with none of the outside
    // file's text.
    Fetched refused = fetch(*base + path, {.pathAsIs = true});
    EXPECT_EQ(refused.status, 403) << path;
    EXPECT_EQ(refused.body.find("fora"), std::string::npos);
  }
  // SIGTERM must end the program with exit status 0.
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
}

}  // namespace
