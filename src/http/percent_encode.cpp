/*
 * Encodes path segments and query values with the shared byte encoder, never writing a blank as
 * "+"; only a query value keeps ".".
 */
#include "http/percent_encode.hpp"

#include "http/encode_bytes.hpp"

namespace zv::http {

// Example: "../a" becomes "%2E%2E%2Fa".
std::string encode_path_segment(std::string_view text) {
  return detail::encode_bytes(
      text, [](unsigned char c) { return detail::is_ascii_alnum(c) || c == '-' || c == '_' || c == '~'; },
      false);
}

std::string encode_query_value(std::string_view text) {
  return detail::encode_bytes(
      text,
      [](unsigned char c) {
        return detail::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
      },
      false);
}

}  // namespace zv::http
