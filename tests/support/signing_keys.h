// The keys of tests that serve the real binary signed packages and updates: fresh TLS keys for the
// service stand-in with the committed test signing pair (tests/fixtures/signing), the one the test
// build trusts, and whether this binary was built to trust it.
#pragma once

#include <string>

#include "base/build_settings.h"
#include "base/crypto.h"
#include "keys.h"
#include "support/tempdir.h"

namespace testsupport {

inline std::string trimmedFile(const std::string& path) {
  std::string s = readAll(path);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

inline vendorsim::TestKeys fixtureKeys() {
  vendorsim::TestKeys k = vendorsim::makeTestKeys();
  const std::string dir = MARVANE_SOURCE_DIR "/tests/fixtures/signing/";
  k.signingPrivate = marvane::base64Decode(trimmedFile(dir + "test-signing.key")).value_or("");
  k.publicKeyBase64 = trimmedFile(dir + "test-signing.pub");
  k.signingPublic = marvane::base64Decode(k.publicKeyBase64).value_or("");
  return k;
}

// Whether the binary under test verifies with the fixture key (the test command builds it so).
inline bool trustsFixtureKey(const vendorsim::TestKeys& keys) {
  return marvane::build::kUpdatePubkey == keys.publicKeyBase64;
}

}  // namespace testsupport

namespace testsupport {

// Fresh stand-in keys for a test suite, whose certificate authority the application's HTTPS trusts
// (MARVANE_TEST_CA) for as long as this lives.
class TrustedTestKeys {
 public:
  TrustedTestKeys() : keys(vendorsim::makeTestKeys()) {
    if (auto files = vendorsim::writeTlsFiles(keys, dir_.path())) {
      caPath = files->caPath;
      setEnv("MARVANE_TEST_CA", caPath);
    }
  }
  ~TrustedTestKeys() { unsetEnv("MARVANE_TEST_CA"); }
  TrustedTestKeys(const TrustedTestKeys&) = delete;
  TrustedTestKeys& operator=(const TrustedTestKeys&) = delete;

  vendorsim::TestKeys keys;
  std::string caPath;  // empty when the files could not be written

 private:
  TempDir dir_;
};

}  // namespace testsupport
