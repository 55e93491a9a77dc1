/*
 * Serialises name/value pairs as a form body: each name and value goes through the shared byte
 * encoder with the form's kept set, and blanks become "+".
 */
#include "http/form_encode.hpp"

#include "http/encode_bytes.hpp"

namespace zv::http {

std::string form_encode_component(std::string_view text) {
  return detail::encode_bytes(
      text,
      [](unsigned char c) {
        return detail::is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_';
      },
      true);
}

// Example: the pair {"a b", "x&y"} gives "a+b=x%26y"; an empty list gives an empty string.
std::string form_encode(const std::vector<FormPair>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    out += form_encode_component(pairs[i].first);
    out += '=';
    out += form_encode_component(pairs[i].second);
  }
  return out;
}

}  // namespace zv::http
