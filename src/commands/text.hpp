// Texts that must be valid Unicode before they reach the page.
#pragma once

#include <string>
#include <string_view>

namespace zv::commands {

// Every malformed UTF-8 sequence replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace zv::commands
