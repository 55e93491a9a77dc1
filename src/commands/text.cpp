#include "commands/text.hpp"

#include "creds/utf16.hpp"

namespace zv::commands {

std::string to_valid_utf8(std::string_view text) {
  // the UTF-16 conversion replaces each malformed sequence, and its way back cannot fail then
  auto units = creds::utf8_to_utf16(text);
  return creds::utf8_from_utf16le(creds::utf16le_bytes(units)).value_or(std::string());
}

}  // namespace zv::commands
