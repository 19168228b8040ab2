// SHA-256 (whole or streamed), Ed25519 signature checks, standard base64 decoding and the system's
// cryptographic random source.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace marvane {

// The raw 32-byte SHA-256 digest.
std::string sha256(std::string_view data);
// SHA-256 fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  // The raw 32-byte digest; the hasher is spent afterwards.
  std::string finish();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// Whether sig (64 bytes) is a valid Ed25519 signature of message under the 32-byte public key.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view sig);

// Standard base64 (with "=" padding) to bytes; nothing for any other text (wrong alphabet, length or
// padding, blanks).
std::optional<std::string> base64Decode(std::string_view text);

// n random bytes, or nothing when the random source fails.
std::optional<std::string> randomBytes(size_t n);
// Compares two texts in time that does not depend on where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace marvane
