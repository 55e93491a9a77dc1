// Parsing of the service's JSON replies, shared by the enrollment readers (module-private).
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"

namespace zv::enrollment {

// The whole body as one strict JSON value; any fault gives "error decoding response body".
Result<json::Value> parse_reply(std::string_view body);

}  // namespace zv::enrollment
