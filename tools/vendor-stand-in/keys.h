// Throwaway keys for tests: a certificate authority and a server certificate for TLS on loopback,
// and an Ed25519 pair that signs package and update manifests the way the vendor's service does.
// Everything is made fresh in memory for each call; nothing here is meant to protect anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vendorsim {

struct TestKeys {
  std::string caCertPem;       // "Marvane test CA", valid for one day
  std::string serverCertPem;   // signed by the CA, for IP 127.0.0.1 and DNS localhost
  std::string serverKeyPem;    // PKCS#8, unencrypted
  std::string signingPrivate;  // Ed25519, raw 32 bytes
  std::string signingPublic;   // Ed25519, raw 32 bytes
  std::string publicKeyBase64; // signingPublic in standard base64 with padding (44 characters)
  std::string publicKeyHex;    // signingPublic as 64 lower-case hexadecimal digits
};

// Makes a fresh set. OpenSSL failing to make keys is not a state a test can go on from: the
// process ends with a message on standard error.
TestKeys makeTestKeys();

// The Ed25519 signature of text, in standard base64 with padding.
std::string signText(const TestKeys& keys, std::string_view text);

// A package manifest {"name","url","sha256","size","date","sig"} whose sig signs
// "kind\nname\nlower(sha256)\nsize\nurl\n". sha256 is written as given (any case).
std::string signedManifest(const TestKeys& keys, std::string_view kind, std::string_view name,
                           std::string_view sha256hex, int64_t size, std::string_view url,
                           std::string_view date = "2025-06-01");

// An application update or setup manifest {"version","url","sha256","size","notes","date","sig"}
// whose sig signs "kind\nversion\nlower(sha256)\nsize\nurl\n"; kind is "tovra-update" or "tovra-setup".
std::string signedUpdateManifest(const TestKeys& keys, std::string_view kind, int64_t version,
                                 std::string_view sha256hex, int64_t size, std::string_view url,
                                 const std::vector<std::string>& notes = {},
                                 std::string_view date = "2025-06-01");

// SHA-256 of data as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);
// Standard base64 with padding.
std::string base64(std::string_view data);

// Writes data to path (created or truncated) with the given mode.
marvane::Status writeFile(const std::string& path, std::string_view data, unsigned mode = 0644);

// The three PEM files a TLS server and its client need, written into dir as "ca.pem", "server.pem"
// and "server-key.pem" (the key owner-only).
struct TlsFiles {
  std::string caPath;
  std::string certPath;
  std::string keyPath;
};
marvane::Result<TlsFiles> writeTlsFiles(const TestKeys& keys, const std::string& dir);

}  // namespace vendorsim
