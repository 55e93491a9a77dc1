// The credential store on Windows: one generic credential of the Credential Manager per entry.
#include "platform/credential_store.hpp"

#include "platform/windows/windows_api.hpp"

#include <wincred.h>

namespace zv::platform {

namespace {

// Owns what CredReadW handed out; CredFree releases it once.
class ReadCredential {
 public:
  ReadCredential() = default;
  ~ReadCredential() {
    if (credential_) CredFree(credential_);
  }
  ReadCredential(const ReadCredential&) = delete;
  ReadCredential& operator=(const ReadCredential&) = delete;
  // CredReadW fills the pointer through this address; this object then owns it until release().
  PCREDENTIALW* out() { return &credential_; }
  // After release() the destructor frees nothing, so whoever took the pointer must call CredFree.
  PCREDENTIALW release() { return std::exchange(credential_, nullptr); }

 private:
  PCREDENTIALW credential_ = nullptr;
};

// Every entry is a generic credential found by its key's target_name(); the store keeps no state
// between calls.
class CredentialManagerStore final : public CredentialStore {
 public:
  std::expected<void, CredentialError> write(const CredentialEntry& entry) override {
    std::wstring target = windows::to_wide(entry.key.target_name());
    std::wstring comment = windows::to_wide(entry.comment);
    std::wstring alias;  // present and empty
    std::wstring user = windows::to_wide(entry.key.user_name);
    // The copy exists so that it can be wiped after the write whether or not the write succeeded;
    // entry.secret itself is left untouched.
    std::vector<std::uint8_t> blob = entry.secret;

    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = comment.data();
    credential.LastWritten = FILETIME{};
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    // An empty secret passes a null blob with size 0.
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    // The value of entry.persistence is passed as the Persist number as it stands.
    credential.Persist = static_cast<DWORD>(entry.persistence);
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user.data();
    BOOL ok = CredWriteW(&credential, 0);
    // The error code is taken right after the call, before the wipe, so that nothing in between
    // can change it.
    DWORD code = ok ? 0 : GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return std::unexpected(credential_error_from_windows(code));
    return {};
  }

  std::expected<SecretBytes, CredentialError> read(const CredentialKey& key) override {
    std::wstring target = windows::to_wide(key.target_name());
    ReadCredential credential;
    // A missing entry also ends up here, mapped through credential_error_from_windows like any
    // other failure.
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, credential.out())) {
      return std::unexpected(credential_error_from_windows(GetLastError()));
    }
    // Ownership moves into the cleanup of the returned SecretBytes, which wipes the system's copy
    // of the secret and frees it once, when that copy goes.
    PCREDENTIALW raw = credential.release();
    std::vector<std::uint8_t> bytes(raw->CredentialBlob, raw->CredentialBlob + raw->CredentialBlobSize);
    // The system's buffer is wiped and freed together with the copy.
    return SecretBytes(std::move(bytes), [raw] {
      SecureZeroMemory(raw->CredentialBlob, raw->CredentialBlobSize);
      CredFree(raw);
    });
  }

  std::expected<void, CredentialError> remove(const CredentialKey& key) override {
    std::wstring target = windows::to_wide(key.target_name());
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
      return std::unexpected(credential_error_from_windows(GetLastError()));
    }
    return {};
  }
};

}  // namespace

// Each call makes a new, stateless store object.
std::unique_ptr<CredentialStore> system_credential_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace zv::platform
