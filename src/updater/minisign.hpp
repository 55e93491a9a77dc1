// minisign public keys and signatures, and the check of a package against them (Ed25519 over
// the bytes, "Ed", or over their BLAKE2b-512 digest, "ED"; then the global signature over the
// signature and its trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zv::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file (comment line, key line).
Result<PublicKey> parse_public_key(std::string_view text);
// The text of a signature file (untrusted comment, signature, trusted comment, global signature).
Result<Signature> parse_signature(std::string_view text);

// The same, from the whole file encoded in Base64 (the form of the settings and the manifest).
Result<PublicKey> decode_public_key(std::string_view base64);
Result<Signature> decode_signature(std::string_view base64);

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// The whole check of a package from the two Base64 texts.
Result<void> verify_package(std::string_view data, std::string_view signature_base64,
                            std::string_view public_key_base64);

}  // namespace zv::updater
