// Compact JSON text of the answers: no blanks between tokens, non-ASCII as UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zv::commands {

// A malformed UTF-8 sequence in a string is written as U+FFFD instead of failing.
inline std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zv::commands
