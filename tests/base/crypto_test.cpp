#include "base/crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace marvane {
namespace {

std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string toHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(Crypto, Sha256KnownDigests) {
  struct Case {
    std::string input, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toHex(sha256(c.input)), c.digest) << c.input;
    Sha256 streamed;
    streamed.update(c.input);
    EXPECT_EQ(toHex(streamed.finish()), c.digest) << c.input;
  }
}

TEST(Crypto, Sha256StreamedInPiecesAcrossBlocks) {
  // One million "a" in pieces of 7 bytes, so pieces straddle every 64-byte block boundary.
  Sha256 streamed;
  const std::string piece(7, 'a');
  for (int i = 0; i < 142857; ++i) streamed.update(piece);
  streamed.update("a");
  EXPECT_EQ(toHex(streamed.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Crypto, Ed25519Verify) {
  // Test vectors 1 (empty message) and 2 of RFC 8032.
  const std::string key1 = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig1 = fromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const std::string key2 = fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string msg2 = fromHex("72");
  const std::string sig2 = fromHex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

  std::string flippedSig = sig2;
  flippedSig[5] ^= 0x01;
  // S + L (the group order): the same point equation holds, but only the reduced S is accepted.
  std::string malleable = sig2;
  const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(malleable[32 + i]) + order[i] + carry;
    malleable[32 + i] = char(sum & 0xFF);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);

  struct Case {
    const char* name;
    std::string key, message, sig;
    bool valid;
  } cases[] = {
      {"empty message", key1, "", sig1, true},
      {"one byte", key2, msg2, sig2, true},
      {"other message", key2, "s", sig2, false},
      {"other key", key1, msg2, sig2, false},
      {"signature bit flipped", key2, msg2, flippedSig, false},
      {"S not reduced", key2, msg2, malleable, false},
      {"short key", key2.substr(0, 31), msg2, sig2, false},
      {"short signature", key2, msg2, sig2.substr(0, 63), false},
      {"long signature", key2, msg2, sig2 + "x", false},
      {"key all ones", std::string(32, '\xff'), msg2, sig2, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ed25519Verify(c.key, c.message, c.sig), c.valid) << c.name;
}

TEST(Crypto, Base64Decode) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"+/+/", fromHex("fbffbf")},
      {"AAECAw==", fromHex("00010203")},
      {"Zg=", std::nullopt},        // length not a multiple of 4
      {"Zh==", std::nullopt},       // bits under the padding not zero
      {"Zm9=", std::nullopt},
      {"Z===", std::nullopt},       // three padding characters
      {"Zg==Zg==", std::nullopt},   // padding before the end
      {"Zm=v", std::nullopt},       // data after padding
      {"Zm 9", std::nullopt},       // blank
      {"Zm9v\n", std::nullopt},
      {"-_8A", std::nullopt},       // URL alphabet
  };
  for (const auto& c : cases) EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
}

TEST(Crypto, RandomBytesAndConstantTimeEqual) {
  auto a = randomBytes(32), b = randomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(randomBytes(0), std::string());

  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("token", "token"));
  EXPECT_FALSE(constantTimeEqual("token", "tokeN"));
  EXPECT_FALSE(constantTimeEqual("Token", "token"));
  EXPECT_FALSE(constantTimeEqual("token", "token2"));
  EXPECT_FALSE(constantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace marvane
