// UTF-8 <-> UTF-16LE bytes for the credential entries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::creds {

// Each character beyond U+FFFF gives two units. Each invalid UTF-8 sequence gives one U+FFFD
// (base/utf8.hpp).
std::u16string utf8_to_utf16(std::string_view bytes);
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units);
// None for an odd length or an unpaired surrogate; no replacement character.
std::optional<std::string> utf8_from_utf16le(std::span<const std::uint8_t> bytes);

}  // namespace zv::creds
