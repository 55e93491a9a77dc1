// The key that protects Syncthing's REST interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zv::syncthing {

inline constexpr const char* api_key_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr int api_key_length = 32;

// 32 independent uniform draws from the 62-character alphabet (libsodium's CSPRNG). Never fails.
std::string generate_api_key();

// The drawing rule over any source of 32-bit words: the top six bits index the alphabet; 62 and
// 63 are discarded so no character is favoured.
std::string api_key_from_words(const std::function<std::uint32_t()>& next_word);

}  // namespace zv::syncthing
