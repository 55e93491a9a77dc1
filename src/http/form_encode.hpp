// Bodies of the content type "application/x-www-form-urlencoded" (the WHATWG serialiser).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::http {

inline constexpr const char* form_content_type = "application/x-www-form-urlencoded";

using FormPair = std::pair<std::string, std::string>;

// Each name and value percent-encoded, a blank written as "+", pairs joined by "&", in order.
// Only ASCII letters, digits and "*-._" stay as they are.
std::string form_encode(const std::vector<FormPair>& pairs);

// One name or value, encoded as form_encode does.
std::string form_encode_component(std::string_view text);

}  // namespace zv::http
