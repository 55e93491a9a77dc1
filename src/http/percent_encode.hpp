// Percent-encoding of outside values placed in a URL, so that an id can never change the path
// or add members to the query.
#pragma once

#include <string>
#include <string_view>

namespace zv::http {

// One path segment: every byte except ASCII letters, digits, "-", "_" and "~" is encoded
// ("/" and "." included, so "." and ".." cannot climb).
std::string encode_path_segment(std::string_view text);

// One query value: every byte except ASCII letters, digits, "-", ".", "_" and "~" is encoded
// ("&", "=", "+", "#" and blanks included).
std::string encode_query_value(std::string_view text);

}  // namespace zv::http
