// Standard Base64 with padding (RFC 4648), decoded strictly: canonical padding and no stray
// bits in the last symbol, so every text has one meaning.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zv::updater {

// Fails with "Invalid symbol B, offset N.", "Invalid input length: N",
// "Invalid last symbol B, offset N." or "Invalid padding" (B is the byte's decimal value).
Result<std::string> base64_decode(std::string_view text);

}  // namespace zv::updater
