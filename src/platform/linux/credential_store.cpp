// The credential store on Linux: one Secret Service item per entry (libsecret), found by the
// attributes "service" and "username", holding the secret's bytes as they are (binary calls:
// the string calls would cut the secret at its first NUL byte).
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace zv::platform {

namespace {

// Built once on first call and returned by address, so every call passes the same schema; the
// entry with a null name ends the attribute list, and the zeros after it fill libsecret's reserved
// fields.
const SecretSchema* schema() {
  // DONT_MATCH_NAME: an item another program wrote with the same attributes is the same entry.
  static const SecretSchema s = {
      "voroz.zoderi.dorodaz.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Deleters for the owners below: each call's GError and SecretValue are wrapped at once, so every
// return path frees them.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// No bus, no Secret Service on it, or a D-Bus failure: the store cannot be reached.
CredentialError from_gerror(const GError* error) {
  CredentialError out;
  // A null message still yields text; the kind turns on the error's domain alone, and the code is
  // kept as given.
  out.code = static_cast<std::uint32_t>(error->code);
  out.system_text = error->message ? error->message : "unknown libsecret error";
  out.kind = (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) ? CredentialError::Kind::unreachable
                                                                           : CredentialError::Kind::other;
  return out;
}

CredentialError not_found() {
  // Code 0: no system error lies behind a missing item.
  return CredentialError{CredentialError::Kind::not_found, 0, "no matching item in the Secret Service"};
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Storing again with the same service and username replaces the item in that collection instead
  // of adding a second one; the label is the target name when no comment is given.
  std::expected<void, CredentialError> write(const CredentialEntry& entry) override {
    const std::string target = entry.key.target_name();
    const std::string& label = entry.comment.empty() ? target : entry.comment;
    const char* collection =
        entry.persistence == Persistence::session ? SECRET_COLLECTION_SESSION : SECRET_COLLECTION_DEFAULT;
    // The data pointer of an empty secret may be null, so a static zero byte is passed instead
    // with length 0, and the stored value is empty.
    static const char empty = 0;
    const char* bytes = entry.secret.empty() ? &empty : reinterpret_cast<const char*>(entry.secret.data());
    ValuePtr value(secret_value_new(bytes, static_cast<gssize>(entry.secret.size()), "application/octet-stream"));
    GError* raw = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), collection, label.c_str(), value.get(), nullptr, &raw,
                                                    "service", entry.key.service.c_str(), "username",
                                                    entry.key.user_name.c_str(), nullptr);
    ErrorPtr error(raw);
    // The error is checked first; a false result with no error still fails, below.
    if (error) return std::unexpected(from_gerror(error.get()));
    if (!ok) return std::unexpected(CredentialError{CredentialError::Kind::other, 0, "the item was not stored"});
    return {};
  }

  std::expected<SecretBytes, CredentialError> read(const CredentialKey& key) override {
    GError* raw = nullptr;
    // Searches every collection; no error and no value means no item matched, which is reported as
    // not_found.
    ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", key.service.c_str(),
                                                      "username", key.user_name.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) return std::unexpected(from_gerror(error.get()));
    if (!value) return std::unexpected(not_found());
    gsize length = 0;
    // The bytes, NULs included, are copied out by length before value frees its buffer on return.
    const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    return SecretBytes(std::vector<std::uint8_t>(data, data + length));
  }

  std::expected<void, CredentialError> remove(const CredentialKey& key) override {
    GError* raw = nullptr;
    // Clears the matching items; FALSE with no error means none matched, so removing an absent
    // entry reports not_found.
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service", key.service.c_str(),
                                                  "username", key.user_name.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(from_gerror(error.get()));
    if (!removed) return std::unexpected(not_found());
    return {};
  }
};

}  // namespace

// The store keeps no state, so every instance reaches the same items.
std::unique_ptr<CredentialStore> system_credential_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace zv::platform
