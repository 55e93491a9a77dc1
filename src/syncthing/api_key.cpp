#include "syncthing/api_key.hpp"

#include <sodium.h>

namespace zv::syncthing {

std::string api_key_from_words(const std::function<std::uint32_t()>& next_word) {
  std::string key;
  key.reserve(api_key_length);
  while (key.size() < static_cast<std::size_t>(api_key_length)) {
    const std::uint32_t index = next_word() >> 26;
    if (index < 62) key.push_back(api_key_alphabet[index]);
  }
  return key;
}

std::string generate_api_key() {
  // Idempotent and thread-safe; randombytes works even if it reports a failure.
  if (sodium_init() < 0) {
  }
  return api_key_from_words([] { return randombytes_random(); });
}

}  // namespace zv::syncthing
