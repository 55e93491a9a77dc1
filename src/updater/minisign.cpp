/*
 * Parses minisign public keys and signatures and verifies a package with libsodium's Ed25519. Each
 * input arrives as Base64 of the whole file text: decode_text strips that outer Base64 and
 * requires UTF-8, and parse_public_key or parse_signature then splits the lines and decodes their
 * fixed-size binary lines. verify checks that the key ids match, checks the signature over the
 * data (or over its BLAKE2b digest), and then checks the global signature over the signature bytes
 * plus the trusted comment. verify_package runs these steps in order and stops at the first
 * failure.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/utf8.hpp"
#include "updater/base64.hpp"

namespace zv::updater {
namespace {

constexpr const char* invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The lines of a file: "\n" or "\r\n" endings; empty lines after the last one are ignored.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A file without a final newline still yields its last line, because a missing '\n' makes end
  // npos and stops the loop.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A Base64 line of exactly `size` bytes.
std::optional<std::string> binary_line(std::string_view line, std::size_t size) {
  auto bytes = base64_decode(line);
  // A Base64 error and a wrong decoded length both give nullopt, which the callers turn into
  // invalid_encoding.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view from) {
  // Exactly N bytes are copied; each caller passes a slice taken from a line whose decoded size
  // has already been checked.
  std::memcpy(out.data(), from.data(), N);
}

// `what` names the text, `file` the file whose contents it must be.
Result<std::string> decode_text(std::string_view base64, const char* what, const char* file) {
  auto bytes = base64_decode(base64);
  if (!bytes) return fail(bytes.error());
  if (!is_valid_utf8(*bytes)) {
    return fail(std::string("the ") + what + " `" + std::string(base64) +
                "` does not decode to UTF-8 text: give the contents of " + file + " as a string");
  }
  return bytes;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return fail(invalid_encoding);
  // 42 bytes split as 2 algorithm bytes, an 8-byte key id and a 32-byte key, matching the offsets
  // below.
  auto bytes = binary_line(lines[1], 42);
  if (!bytes) return fail(invalid_encoding);
  // A key accepts only "Ed"; a signature also accepts "ED".
  if (bytes->compare(0, 2, "Ed") != 0) return fail("Unexpected signature algorithm");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return fail(invalid_encoding);
  }
  // The signature line holds 74 = 2 + 8 + 64 bytes, and the global signature line a bare 64-byte
  // signature.
  auto sig = binary_line(lines[1], 74);
  auto global = binary_line(lines[3], 64);
  if (!sig || !global) return fail(invalid_encoding);
  Signature out;
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg == "ED") {
    // "ED" marks a prehashed signature, so verify hashes the data before checking it.
    out.prehashed = true;
  } else if (alg != "Ed") {
    return fail("This signature algorithm is not supported by this implementation");
  }
  copy_into(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_into(out.signature, std::string_view(*sig).substr(10, 64));
  // This is the comment text after the prefix, without its line ending; the global signature must
  // cover exactly these bytes.
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(out.global_signature, *global);
  return out;
}

Result<PublicKey> decode_public_key(std::string_view base64) {
  auto text = decode_text(base64, "public key", "the public-key file");
  if (!text) return fail(text.error());
  return parse_public_key(*text);
}

Result<Signature> decode_signature(std::string_view base64) {
  auto text = decode_text(base64, "signature", "the package's .sig file");
  if (!text) return fail(text.error());
  return parse_signature(*text);
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  if (sodium_init() < 0) return fail("The signature verification failed");
  // The key ids are compared before any cryptography, so a signature made with another key gets
  // its own message.
  if (key.key_id != signature.key_id) {
    return fail("The signature was created with a different key than the one provided");
  }
  // The prehash digest is crypto_generichash_BYTES_MAX (64) bytes of BLAKE2b with no key.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> message = data;
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return fail("The signature verification failed");
  }
  // The trusted comment is bound to the signature by the global signature.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return fail("The signature verification failed");
  }
  return {};
}

Result<void> verify_package(std::string_view data, std::string_view signature_base64,
                            std::string_view public_key_base64) {
  auto key = decode_public_key(public_key_base64);
  if (!key) return fail(key.error());
  auto signature = decode_signature(signature_base64);
  if (!signature) return fail(signature.error());
  // The span views the bytes of data in place and is used only during this call.
  return verify(*key, *signature,
                std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace zv::updater
