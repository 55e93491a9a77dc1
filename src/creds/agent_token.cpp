/*
 * Keeps the agent token in the credential store under agent_token_user through the shared entry
 * helpers for reading, writing and deleting.
 */
#include "creds/agent_token.hpp"

#include "creds/credential_entry.hpp"

namespace zv::creds {

std::optional<std::string> load_agent_token(const Storage& storage) {
  return read_entry(storage.credentials(), agent_token_user);
}

Result<void> save_agent_token(const Storage& storage, std::string_view token) {
  return write_entry(storage.credentials(), agent_token_user, token);
}

void clear_agent_token(const Storage& storage) { delete_entry(storage.credentials(), agent_token_user); }

}  // namespace zv::creds
