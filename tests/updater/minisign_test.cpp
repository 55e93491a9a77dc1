/*
 * Checks signature parsing and package verification against signatures and keys made by a test
 * signing key in a temporary folder. verify_package takes three inputs: the package bytes, the
 * Base64 of a signature file as a manifest carries it, and the Base64 of a public-key file. Each
 * failure is compared word for word with its message.
 */
#include <gtest/gtest.h>

#include "updater/base64.hpp"
#include "updater/minisign.hpp"
#include "updater/signing.hpp"

namespace zv::updater {
namespace {

using test::base64;

class Minisign : public ::testing::Test {
 protected:
  test::TempFolder folder_;
  // Declared after folder_ because it is built in folder_'s path, and members are constructed in
  // declaration order.
  test::SigningKey key_{folder_.path()};
  const std::string package_ = "MZ a small package\x01\x02\x03";
};

TEST_F(Minisign, PrehashedAndLegacySignaturesOfTheToolVerify) {
  for (bool legacy : {false, true}) {
    // signature_file gives the text of the signature file. parse_signature reads that text
    // directly, while verify_package wants it Base64-encoded.
    std::string file = key_.signature_file(package_, legacy);
    auto parsed = parse_signature(file);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    auto verified = verify_package(package_, base64(file), key_.public_key_base64());
    EXPECT_TRUE(verified.has_value()) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
  }
}

TEST(ReleaseKey, TheBuiltInPublicKeyIsAMinisignKey) {
  const std::string key = ZV_RELEASE_PUBKEY;
  EXPECT_EQ(key.size(), 152u);
  auto decoded = decode_public_key(key);
  EXPECT_TRUE(decoded.has_value()) << decoded.error();
}

TEST_F(Minisign, ASignatureOverOtherBytesFails) {
  // Appending a single byte is enough to produce the plain verification failure rather than a
  // format error.
  auto verified = verify_package(package_ + "!", key_.signature(package_), key_.public_key_base64());
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), "The signature verification failed");
}

TEST_F(Minisign, ASignatureOfAnotherKeyIsNamedAsSuch) {
  test::TempFolder other_folder;
  test::SigningKey other(other_folder.path());
  // The signature is well formed and covers the same bytes, so only the key differs, and that case
  // has its own message.
  auto verified = verify_package(package_, other.signature(package_), key_.public_key_base64());
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), "The signature was created with a different key than the one provided");
}

TEST_F(Minisign, MalformedKeysAndSignaturesGiveTheirMessages) {
  std::string sig = key_.signature_file(package_);
  std::string pub = key_.public_key_file();
  // This index lies just past the first newline, where the second line of the public-key file
  // starts; substr(0, key_line) keeps only the first line.
  std::size_t key_line = pub.find('\n') + 1;
  std::string other_algorithm = pub.substr(0, key_line) + base64("Xd" + std::string(40, 'k')) + "\n";
  struct Case {
    const char* name;
    std::string signature;  // Base64, as in the manifest
    std::string key;        // Base64, as in the settings
    const char* error;
  };
  // Offset 4 in the first message is the position of '#' in "c2ln#". The three-line signature
  // drops the final line, because rfind starts at size() - 2 to skip the trailing newline. "key
  // without comment" keeps only the key line.
  const Case cases[] = {
      {"signature not Base64", "c2ln#", base64(pub), "Invalid symbol 35, offset 4."},
      {"key not Base64", base64(sig), "AAAAA", "Invalid input length: 5"},
      {"signature not UTF-8", base64("\xff\xfe"), base64(pub),
       "the signature `//4=` does not decode to UTF-8 text: give the contents of the package's .sig file as a "
       "string"},
      {"key not UTF-8", base64(sig), base64("\xc0\x80"),
       "the public key `wIA=` does not decode to UTF-8 text: give the contents of the public-key file as a string"},
      {"signature of three lines", base64(sig.substr(0, sig.rfind('\n', sig.size() - 2))), base64(pub),
       "Invalid encoding in minisign data"},
      {"key without comment", base64(sig), base64(pub.substr(key_line)), "Invalid encoding in minisign data"},
      {"key line too short", base64(sig), base64(pub.substr(0, key_line) + "RWQ=\n"),
       "Invalid encoding in minisign data"},
      {"key of another algorithm", base64(sig), base64(other_algorithm), "Unexpected signature algorithm"},
  };
  for (const auto& c : cases) {
    auto verified = verify_package(package_, c.signature, c.key);
    ASSERT_FALSE(verified.has_value()) << c.name;
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }
  // A signature line of an algorithm that is neither "Ed" nor "ED".
  std::size_t start = sig.find('\n') + 1, end = sig.find('\n', start);
  // start and end bound the second line of the signature file. Its decoded bytes get their first
  // two replaced by "Xd" and are encoded again, and every other line stays as the tool wrote it.
  auto bytes = base64_decode(sig.substr(start, end - start));
  ASSERT_TRUE(bytes.has_value());
  std::string unknown = sig.substr(0, start) + base64("Xd" + bytes->substr(2)) + sig.substr(end);
  auto verified = verify_package(package_, base64(unknown), base64(pub));
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), "This signature algorithm is not supported by this implementation");
}

}  // namespace
}  // namespace zv::updater
