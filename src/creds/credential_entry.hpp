// The agent's credential entries: a text secret kept as UTF-16LE bytes, without terminator, in a
// generic credential of the service "voroz.zoderi.dorodaz".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/credential_store.hpp"

namespace zv::creds {

inline constexpr const char* service_name = "voroz.zoderi.dorodaz";
inline constexpr const char* api_key_user = "syncthing_api_key";
inline constexpr const char* agent_token_user = "agent_token";

// Longest secret in UTF-16 code units (2,560 bytes).
inline constexpr std::size_t max_secret_units = 1280;

// "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"
std::string limit_text();

// Writes the secret (UTF-8 text). More than max_secret_units code units gives limit_text() before
// any store call; a store failure gives the text of the error mapping.
Result<void> write_entry(platform::CredentialStore& store, std::string_view user_name,
                         std::string_view secret);
// None for every failure, for a secret of odd length and for one with an unpaired surrogate.
// An empty secret is present.
std::optional<std::string> read_entry(platform::CredentialStore& store, std::string_view user_name);
// Every failure, a missing entry included, is ignored.
void delete_entry(platform::CredentialStore& store, std::string_view user_name);

}  // namespace zv::creds
