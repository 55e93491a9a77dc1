// The key that protects Syncthing's REST interface.
#pragma once

#include <string>

namespace zv::syncthing {

inline constexpr const char* api_key_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr int api_key_length = 32;

// 32 independent uniform draws from the 62-character alphabet (libsodium's CSPRNG). Never fails.
std::string generate_api_key();

}  // namespace zv::syncthing
