// Only OS-independent code here: the texts of the error mapping and the secret's owner.
#include "platform/credential_store.hpp"

#include <algorithm>
#include <utility>

namespace zv::platform {

// Only the five named constants get a Windows name; any other code, say 5, gives "Windows error
// code 5".
std::string windows_error_name(std::uint32_t code) {
  switch (code) {
    case error_invalid_parameter: return "Windows ERROR_INVALID_PARAMETER";
    case error_invalid_flags: return "Windows ERROR_INVALID_FLAGS";
    case error_not_found: return "Windows ERROR_NOT_FOUND";
    case error_no_such_logon_session: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case error_bad_username: return "Windows ERROR_BAD_USERNAME";
    default: return "Windows error code " + std::to_string(code);
  }
}

CredentialError credential_error_from_windows(std::uint32_t code) {
  CredentialError error;
  error.code = code;
  error.system_text = windows_error_name(code);
  // Only two codes get a kind of their own; every other code, the invalid parameter and bad user
  // name ones included, is Kind::other.
  if (code == error_not_found) {
    error.kind = CredentialError::Kind::not_found;
  } else if (code == error_no_such_logon_session) {
    error.kind = CredentialError::Kind::unreachable;
  } else {
    error.kind = CredentialError::Kind::other;
  }
  return error;
}

std::string credential_error_text(const CredentialError& error) {
  switch (error.kind) {
    case CredentialError::Kind::not_found: return "No matching entry found in secure storage";
    case CredentialError::Kind::unreachable: return "Couldn't access platform secure storage: " + error.system_text;
    // other leaves the switch and takes the generic failure text below.
    case CredentialError::Kind::other: break;
  }
  return "Platform secure storage failure: " + error.system_text;
}

SecretBytes::SecretBytes(std::vector<std::uint8_t> bytes, std::function<void()> release)
    : bytes_(std::move(bytes)), release_(std::move(release)) {}

SecretBytes::~SecretBytes() { reset(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), release_(std::exchange(other.release_, {})) {
  // The source is cleared and its release emptied, so its destructor wipes nothing of ours and
  // never calls the release a second time.
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // The held secret is wiped and its store buffer released before the other's is taken over, so
    // the old buffer is never leaked.
    reset();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
    release_ = std::exchange(other.release_, {});
  }
  return *this;
}

void SecretBytes::reset() noexcept {
  // volatile keeps the wipe from being optimised away before the memory is freed
  volatile std::uint8_t* p = bytes_.data();
  for (std::size_t i = 0; i < bytes_.size(); ++i) p[i] = 0;
  bytes_.clear();
  // exchange empties release_ before the call, so a later reset, such as the destructor's after a
  // move, never releases twice.
  if (release_) std::exchange(release_, {})();
}

}  // namespace zv::platform
