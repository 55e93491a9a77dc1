// How the readers' error texts name a value that is not of the expected kind:
// "invalid type: FOUND, expected WHAT".
#pragma once

#include <string>
#include <string_view>

#include "json/value.hpp"

namespace zv::json {

// "null"; "boolean `true`"; "integer `5`"; "floating point `5.0`"; "string \"x\""; "sequence"
// for an array; "map" for an object.
std::string found_text(const Value& value);

// "invalid type: ", found_text, ", expected " and `expected`.
std::string invalid_type(const Value& value, std::string_view expected);

// How a number that is not an integer is named: the shortest text that reads back as the same
// double, never in exponent form, with ".0" when it has no fraction ("5.0", "0.0001", "1e21" as
// "1000000000000000000000.0").
std::string floating_text(double value);

}  // namespace zv::json
