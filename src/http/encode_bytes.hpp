// Internal to http/: the one percent-encoder behind the form and URL encoders.
#pragma once

#include <string>
#include <string_view>

namespace zv::http::detail {

inline bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Bytes for which keep(c) holds stay; a blank becomes "+" when space_as_plus; every other
// byte becomes "%" and two upper-case hex digits.
template <class KeepFn>
std::string encode_bytes(std::string_view text, KeepFn keep, bool space_as_plus) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (space_as_plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace zv::http::detail
