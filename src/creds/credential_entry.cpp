/*
 * Reads, writes and deletes credential-store entries keyed by the service name and a user name,
 * with each secret held as UTF-16LE bytes. write_entry converts the UTF-8 secret to UTF-16,
 * refuses more than max_secret_units units with limit_text's message, and zeroes its encoded copy
 * after the store call whatever the outcome. read_entry converts the bytes back and turns any read
 * failure into none, and delete_entry discards the store's result.
 */
#include "creds/credential_entry.hpp"

#include "creds/utf16.hpp"

namespace zv::creds {

namespace {

platform::CredentialKey key_of(std::string_view user_name) {
  return platform::CredentialKey{service_name, std::string(user_name)};
}

}  // namespace

std::string limit_text() {
  // The limit is given in bytes: each UTF-16 unit is two bytes, hence max_secret_units times two.
  return "Attribute 'password encoded as UTF-16' is longer than platform limit of " +
         std::to_string(max_secret_units * 2) + " chars";
}

Result<void> write_entry(platform::CredentialStore& store, std::string_view user_name, std::string_view secret) {
  const std::u16string units = utf8_to_utf16(secret);
  // Counted in UTF-16 units after conversion, so a character outside the Basic Multilingual Plane
  // uses two of the allowed units.
  if (units.size() > max_secret_units) return fail(limit_text());
  platform::CredentialEntry entry;
  entry.key = key_of(user_name);
  entry.comment = "zirora-vavizez creds";
  entry.persistence = platform::Persistence::enterprise;
  entry.secret = utf16le_bytes(units);
  auto written = store.write(entry);
  // The encoded secret is a copy of a secret too.
  std::fill(entry.secret.begin(), entry.secret.end(), std::uint8_t{0});
  if (!written) return fail(platform::credential_error_text(written.error()));
  return {};
}

std::optional<std::string> read_entry(platform::CredentialStore& store, std::string_view user_name) {
  auto secret = store.read(key_of(user_name));
  if (!secret) return std::nullopt;
  return utf8_from_utf16le(secret->bytes());
}

void delete_entry(platform::CredentialStore& store, std::string_view user_name) {
  (void)store.remove(key_of(user_name));
}

}  // namespace zv::creds
