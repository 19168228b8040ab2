#include "keys.h"

#ifdef _WIN32
#include <fstream>

#include "base/fs_path.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vendorsim {
namespace {

struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "vendorsim: OpenSSL failed: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) die(what);
}

std::string pemOf(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()) == 1, "PEM write");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  check(X509_add_ext(cert, ext, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(ext);
}

// A certificate valid from a minute ago (clock steps between processes) for one day.
Cert newCert(const char* commonName, EVP_PKEY* key) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())), "serial");
  BN_free(bn);
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "notAfter");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) == 1,
        "subject");
  check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
  return cert;
}

std::string rawKey(EVP_PKEY* key, bool priv) {
  unsigned char buf[32];
  size_t n = sizeof buf;
  int ok = priv ? EVP_PKEY_get_raw_private_key(key, buf, &n) : EVP_PKEY_get_raw_public_key(key, buf, &n);
  check(ok == 1 && n == 32, "raw Ed25519 key");
  return std::string(reinterpret_cast<char*>(buf), n);
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

TestKeys makeTestKeys() {
  TestKeys keys;
#ifdef _WIN32
  // RSA on Windows: the certificate chain check of Wine, where the Windows tests run, cannot verify
  // ECDSA signatures.
  Pkey caKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  Pkey serverKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
#else
  // P-256 for TLS: every TLS stack the application may be built with accepts it, and it is quick to make.
  Pkey caKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Pkey serverKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
#endif
  Pkey signing(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  check(caKey && serverKey && signing, "key generation");

  Cert ca = newCert("Marvane test CA", caKey.get());
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

  Cert server = newCert("127.0.0.1", serverKey.get());
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) == 1, "issuer");
  addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
#ifdef _WIN32
  // RSA key exchange needs keyEncipherment; the address also as a DNS name because Schannel's name
  // check in libcurl compares DNS names only.
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost");
#else
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
#endif
  addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server signature");

  keys.caCertPem = pemOf([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  keys.serverCertPem = pemOf([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  keys.serverKeyPem = pemOf([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  keys.signingPrivate = rawKey(signing.get(), true);
  keys.signingPublic = rawKey(signing.get(), false);
  keys.publicKeyBase64 = base64(keys.signingPublic);
  keys.publicKeyHex = hex(keys.signingPublic);
  return keys;
}

std::string signText(const TestKeys& keys, std::string_view text) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(keys.signingPrivate.data()),
                                        keys.signingPrivate.size()));
  check(key != nullptr, "Ed25519 private key");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  check(ctx && EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1, "sign init");
  unsigned char sig[64];
  size_t n = sizeof sig;
  check(EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1,
        "sign");
  return base64(std::string_view(reinterpret_cast<char*>(sig), n));
}

std::string signedManifest(const TestKeys& keys, std::string_view kind, std::string_view name,
                           std::string_view sha256hex, int64_t size, std::string_view url, std::string_view date) {
  std::string text = std::string(kind) + "\n" + std::string(name) + "\n" + lower(sha256hex) + "\n" +
                     std::to_string(size) + "\n" + std::string(url) + "\n";
  nlohmann::ordered_json j;
  j["name"] = name;
  j["url"] = url;
  j["sha256"] = sha256hex;
  j["size"] = size;
  j["date"] = date;
  j["sig"] = signText(keys, text);
  return j.dump(2);
}

std::string signedUpdateManifest(const TestKeys& keys, std::string_view kind, int64_t version,
                                 std::string_view sha256hex, int64_t size, std::string_view url,
                                 const std::vector<std::string>& notes, std::string_view date) {
  std::string text = std::string(kind) + "\n" + std::to_string(version) + "\n" + lower(sha256hex) + "\n" +
                     std::to_string(size) + "\n" + std::string(url) + "\n";
  nlohmann::ordered_json j;
  j["version"] = version;
  j["url"] = url;
  j["sha256"] = sha256hex;
  j["size"] = size;
  j["notes"] = notes;
  j["date"] = date;
  j["sig"] = signText(keys, text);
  return j.dump(2);
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[32];
  unsigned int n = 0;
  check(EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) == 1, "SHA-256");
  return hex(std::string_view(reinterpret_cast<char*>(md), n));
}

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

#ifdef _WIN32
// Windows has no permission bits to set: the file is written and the mode is ignored.
marvane::Status writeFile(const std::string& path, std::string_view data, unsigned /*mode*/) {
  std::ofstream out(marvane::fsPath(path), std::ios::binary | std::ios::trunc);
  if (!out) return marvane::fail(path + ": " + std::strerror(errno));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) return marvane::fail(path + ": write failed");
  return {};
}
#else
marvane::Status writeFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return marvane::fail(path + ": " + std::strerror(errno));
  ::fchmod(fd, mode);  // also for a file that already existed
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      return marvane::fail(path + ": " + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return marvane::fail(path + ": " + std::strerror(errno));
  return {};
}
#endif

marvane::Result<TlsFiles> writeTlsFiles(const TestKeys& keys, const std::string& dir) {
  TlsFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
  if (auto s = writeFile(files.caPath, keys.caCertPem); !s) return std::unexpected(s.error());
  if (auto s = writeFile(files.certPath, keys.serverCertPem); !s) return std::unexpected(s.error());
  if (auto s = writeFile(files.keyPath, keys.serverKeyPem, 0600); !s) return std::unexpected(s.error());
  return files;
}

}  // namespace vendorsim
