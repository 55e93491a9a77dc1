// The agent's one reading of bytes as UTF-8 text: what counts as valid, and how a broken
// sequence is repaired.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Each invalid sequence replaced by one U+FFFD: the longest start of a valid sequence counts as
// one sequence ("\xE2\x82" before "b" gives one), any other bad byte as one of its own. Valid text
// comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace zv
