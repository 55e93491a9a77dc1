// The strict parser against nlohmann's own validator: both must agree on every input, apart from
// the rules the strict parser adds (no byte-order mark, no NUL byte, depth and size within the
// limits), under the product's limits for config.json and under tight ones that short inputs
// reach.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/limits.hpp"
#include "json/value.hpp"

namespace {

std::size_t depth_of(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = nlohmann::json::accept(text.begin(), text.end()) && !text.starts_with("\xEF\xBB\xBF") &&
                     text.find('\0') == std::string_view::npos;
  constexpr zv::json::Limits tight{.max_depth = 8, .max_bytes = 256};
  for (const zv::json::Limits& limits : {zv::json::limits::config_file, tight}) {
    const bool strict = zv::json::parse(text, limits).has_value();
    const bool reference = valid && depth_of(text) <= limits.max_depth && text.size() <= limits.max_bytes;
    if (strict != reference) std::abort();
  }
  return 0;
}
