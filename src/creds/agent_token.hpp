// The agent token's credential entry (user name "agent_token"). The token is never written to
// config.json, logged or shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "creds/storage.hpp"

namespace zv::creds {

// None for a missing entry and for every failure alike.
std::optional<std::string> load_agent_token(const Storage& storage);
// Creates or replaces the entry; the limit text or the text of the error mapping on failure.
Result<void> save_agent_token(const Storage& storage, std::string_view token);
// Every failure, a missing entry included, is ignored.
void clear_agent_token(const Storage& storage);

}  // namespace zv::creds
