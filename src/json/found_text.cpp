// The one writer of a found value's name.
#include "json/found_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace zv::json {
namespace {

// The literal goes inside backticks, as in "boolean `true`".
std::string boolean_text(bool b) { return std::string("boolean `") + (b ? "true" : "false") + "`"; }
std::string integer_text(const std::string& digits) { return "integer `" + digits + "`"; }
std::string floating_found(double d) { return "floating point `" + floating_text(d) + "`"; }
std::string string_text(const std::string& s) { return "string \"" + s + "\""; }

}  // namespace

std::string found_text(const Value& value) {
  switch (value.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return boolean_text(*value.as_bool());
    case Kind::integer: return integer_text(std::to_string(*value.as_int64()));
    // Both integer kinds get the same wording, so 2^64-1 reads "integer `18446744073709551615`".
    case Kind::unsigned_integer: return integer_text(std::to_string(*value.as_uint64()));
    case Kind::floating: return floating_found(*value.as_double());
    case Kind::string: return string_text(*value.as_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  // Reached only for a kind outside the enumerators listed above.
  return "value";
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + found_text(value) + ", expected " + std::string(expected);
}

std::string floating_text(double value) {
  char buffer[64];
  // scientific form: the shortest digits, which are then written out without exponent
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  // If to_chars fails, the name falls back to "0.0" rather than an empty text.
  if (ec != std::errc{}) return "0.0";
  std::string text(buffer, end);
  // Infinities and NaN are returned as to_chars writes them, without ".0".
  if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan") return text;

  // Split "-d.ddde±x" into sign, digits and the position of the decimal point.
  std::string sign;
  if (!text.empty() && text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  int exponent = 0;
  if (auto e = text.find('e'); e != std::string::npos) {
    // The exponent is read from after the 'e': "1.5e-05" gives -5, leaving "1.5".
    exponent = std::atoi(text.c_str() + e + 1);
    text.erase(e);
  }
  auto dot = text.find('.');
  std::string digits = text;
  // With no dot, all the digits stand before the point.
  int point = static_cast<int>(text.size());
  if (dot != std::string::npos) {
    digits.erase(dot, 1);
    point = static_cast<int>(dot);
  }
  // For 1.5e-05, the digits are "15" and the dot sits at 1, so point = 1 + (-5) = -4, whole is
  // "0", fraction is "0000" + "15", and the result is "0.000015".
  point += exponent;

  std::string whole;
  std::string fraction;
  if (point <= 0) {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    whole = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    whole = digits.substr(0, static_cast<std::size_t>(point));
    fraction = digits.substr(static_cast<std::size_t>(point));
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  // An empty fraction becomes "0", which gives the ".0" of "5.0".
  if (fraction.empty()) fraction = "0";
  return sign + whole + "." + fraction;
}

}  // namespace zv::json
