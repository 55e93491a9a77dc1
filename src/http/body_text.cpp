// Reply bodies as text: the prefix quoted in error texts.
#include "http/body_text.hpp"

#include "base/utf8.hpp"
#include "http/limits.hpp"

namespace zv::http {

std::string quoted_body(std::string_view bytes) {
  // Up to three bytes more than the limit, so the character that crosses it is decoded whole.
  std::string text = to_valid_utf8(bytes.substr(0, quoted_body_limit + 3));
  if (text.size() <= quoted_body_limit) return text;
  std::size_t cut = quoted_body_limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

}  // namespace zv::http
