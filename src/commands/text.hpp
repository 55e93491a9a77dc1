// Texts that must be valid Unicode before they reach the page.
#pragma once

#include <string>
#include <string_view>

namespace zv::commands {

// Each byte that does not begin a well-formed UTF-8 character becomes one U+FFFD, so a cut
// three-byte sequence gives two; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace zv::commands
