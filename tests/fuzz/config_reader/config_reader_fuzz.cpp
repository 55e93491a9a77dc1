// The reader of config.json must take any bytes without crashing, and every record it accepts
// must survive the file layout unchanged (except the API key, which the file never holds).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "creds/config_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = zv::creds::read_config_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  config->syncthing_api_key.clear();
  auto again = zv::creds::read_config_text(zv::creds::file_text(*config));
  if (!again || *again != *config) std::abort();
  return 0;
}
