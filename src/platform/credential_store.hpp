// The credential store: write, read and delete of one generic credential entry, raw bytes in and
// out. Callers decide the encoding of the secret. Only OS-independent declarations here.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// Identifies an entry. Windows: a generic credential whose target name is "user_name.service";
// Linux: a Secret Service item whose attributes are the service and the user name.
struct CredentialKey {
  std::string service;
  std::string user_name;

  std::string target_name() const { return user_name + "." + service; }
};

enum class Persistence : std::uint32_t {
  session = 1,
  local_machine = 2,
  enterprise = 3,
};

struct CredentialEntry {
  CredentialKey key;
  std::string comment;  // names the writer; nothing reads it
  Persistence persistence = Persistence::enterprise;
  std::vector<std::uint8_t> secret;
};

// The error kinds of the store, with the code and the system's own text.
struct CredentialError {
  enum class Kind { not_found, unreachable, other };
  Kind kind = Kind::other;
  std::uint32_t code = 0;   // Windows: GetLastError(); Linux: the GError code
  std::string system_text;  // Windows: windows_error_name(code); Linux: libsecret's message
};

// The Windows codes of the mapping.
inline constexpr std::uint32_t error_invalid_parameter = 87;
inline constexpr std::uint32_t error_invalid_flags = 1004;
inline constexpr std::uint32_t error_not_found = 1168;
inline constexpr std::uint32_t error_no_such_logon_session = 1312;
inline constexpr std::uint32_t error_bad_username = 2202;

// "Windows ERROR_NOT_FOUND", ... or "Windows error code N".
std::string windows_error_name(std::uint32_t code);
// The error of a failed Credential Manager call: kind by code, the Windows text.
CredentialError credential_error_from_windows(std::uint32_t code);
// The text callers pass on: "No matching entry found in secure storage",
// "Couldn't access platform secure storage: " + system text, or
// "Platform secure storage failure: " + system text.
std::string credential_error_text(const CredentialError& error);

// A secret as the store handed it out. Dropping it wipes the bytes and releases the store's own
// buffer (CredFree on Windows), so nothing of a secret outlives its reader.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<std::uint8_t> bytes, std::function<void()> release = {});
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  void reset() noexcept;
  std::vector<std::uint8_t> bytes_;
  std::function<void()> release_;
};

// Each call stands alone: it identifies the entry afresh, makes one store call and releases what
// it obtained. Safe to call from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Creates the entry, or replaces the entry of the same key as a whole.
  virtual std::expected<void, CredentialError> write(const CredentialEntry& entry) = 0;
  // A missing entry is Kind::not_found.
  virtual std::expected<SecretBytes, CredentialError> read(const CredentialKey& key) = 0;
  virtual std::expected<void, CredentialError> remove(const CredentialKey& key) = 0;
};

// The store of the signed-in user on this system.
std::unique_ptr<CredentialStore> system_credential_store();

}  // namespace zv::platform
