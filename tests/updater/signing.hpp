// Test helpers: a minisign key pair made by the minisign tool, signatures of it in the
// manifest's form, Base64, and a temporary folder per test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/session/temp_dir.hpp"

namespace zv::updater::test {

// Runs a shell command; false when it exits with another status than 0.
bool run(const std::string& command);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string base64(std::string_view bytes);

using TempFolder = zv::test::TempDir;

// A key pair made with "minisign -G" in `folder`.
class SigningKey {
 public:
  explicit SigningKey(const std::filesystem::path& folder);
  // The public-key file, and its Base64 form (the settings' form).
  std::string public_key_file() const;
  std::string public_key_base64() const { return base64(public_key_file()); }
  // The signature file of `bytes` made by "minisign -S" (legacy: "-l"), and its Base64 form.
  std::string signature_file(std::string_view bytes, bool legacy = false,
                             const std::string& trusted_comment = "") const;
  std::string signature(std::string_view bytes, bool legacy = false) const {
    return base64(signature_file(bytes, legacy));
  }

 private:
  std::filesystem::path folder_;
  mutable int count_ = 0;
};

}  // namespace zv::updater::test
