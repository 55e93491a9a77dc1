// Reply bodies as text: the lossy UTF-8 reading and the prefix quoted in error texts.
#include "http/body_text.hpp"

#include "http/limits.hpp"

namespace zv::http {

std::string lossy_utf8(std::string_view bytes) {
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // The longest valid prefix of a broken sequence is replaced by one U+FFFD.
    std::size_t good = 1;
    while (length && good < length && i + good < bytes.size()) {
      unsigned char c = byte(i + good);
      bool ok = good == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++good;
    }
    if (length && good == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += replacement;
    }
    i += good;
  }
  return out;
}

std::string quoted_body(std::string_view bytes) {
  // Up to three bytes more than the limit, so the character that crosses it is decoded whole.
  std::string text = lossy_utf8(bytes.substr(0, quoted_body_limit + 3));
  if (text.size() <= quoted_body_limit) return text;
  std::size_t cut = quoted_body_limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

}  // namespace zv::http
