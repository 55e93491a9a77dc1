// The compact JSON text that the agent writes for the page and for Syncthing.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "json/value.hpp"

namespace zv::json {

// No blanks between tokens, non-ASCII as UTF-8. A string or key that is not valid UTF-8 is
// written repaired (base/utf8.hpp) instead of failing.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);
// The same text for a document of the strict reader, members in their order (repeated keys kept).
// Written without recursion, however deep the value.
std::string compact(const Value& value);

}  // namespace zv::json
