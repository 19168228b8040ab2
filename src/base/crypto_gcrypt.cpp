// The crypto backend of the Windows edition: SHA-256 and Ed25519 verification over libgcrypt (Debian
// ships it for mingw-w64), random bytes from the system's generator. The library is initialised
// once, on first use, without secure memory: nothing here holds a private key.
//
// libgcrypt's own generator is not used: its first strong request runs a slow entropy poll (physical
// drives, network statistics, performance data) that takes a noticeable time at start and prints
// "NOTE: you should run 'diskperf -y'..." on the program's standard error.
#include <windows.h>
#include <bcrypt.h>
#include <gcrypt.h>

#include <array>
#include <climits>
#include <mutex>

#include "base/crypto.h"

namespace marvane {
namespace {

void initGcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// The order of the Ed25519 group, little-endian: a signature's S must be below it.
constexpr std::array<unsigned char, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Whether the 32 little-endian bytes of s are a number below the group order.
bool scalarCanonical(std::string_view s) {
  for (size_t i = 32; i-- > 0;) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b != kGroupOrder[i]) return b < kGroupOrder[i];
  }
  return false;
}

}  // namespace

std::string sha256(std::string_view data) {
  initGcrypt();
  std::string out(32, '\0');
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

struct Sha256::Ctx {
  gcry_md_hd_t md = nullptr;
  ~Ctx() { gcry_md_close(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  initGcrypt();
  if (gcry_md_open(&ctx_->md, GCRY_MD_SHA256, 0) != 0) ctx_->md = nullptr;
}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
  if (ctx_->md) gcry_md_write(ctx_->md, data.data(), data.size());
}

std::string Sha256::finish() {
  if (!ctx_->md) return {};
  const unsigned char* md = gcry_md_read(ctx_->md, GCRY_MD_SHA256);
  if (!md) return {};
  std::string out(reinterpret_cast<const char*>(md), 32);
  gcry_md_close(ctx_->md);
  ctx_->md = nullptr;
  return out;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view sig) {
  if (publicKey.size() != 32 || sig.size() != 64) return false;
  // One signature per message: S at or above the group order is refused, as RFC 8032 asks.
  if (!scalarCanonical(sig.substr(32))) return false;
  initGcrypt();
  gcry_sexp_t key = nullptr, signature = nullptr, data = nullptr;
  bool ok =
      gcry_sexp_build(&key, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", 32,
                      publicKey.data()) == 0 &&
      gcry_sexp_build(&signature, nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32, sig.data(), 32,
                      sig.data() + 32) == 0 &&
      gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) == 0 &&
      gcry_pk_verify(signature, data, key) == 0;
  gcry_sexp_release(data);
  gcry_sexp_release(signature);
  gcry_sexp_release(key);
  return ok;
}

std::optional<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > ULONG_MAX) return std::nullopt;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return std::nullopt;
  return out;
}

}  // namespace marvane
