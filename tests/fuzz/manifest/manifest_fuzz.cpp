// The manifest reader must take any bytes without crashing; every manifest it accepts has a
// version that reads back unchanged from its normalised text and a valid package lookup.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/date_time.hpp"
#include "updater/manifest.hpp"
#include "updater/platform_keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv::updater;
  auto manifest = read_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!manifest) return 0;
  auto again = zv::parse_version(to_string(manifest->version));
  if (!again || !(*again == manifest->version) || to_string(*again) != to_string(manifest->version)) std::abort();
  if (manifest->pub_date && !check_rfc3339(*manifest->pub_date)) std::abort();
  for (const auto& keys : {platform_keys("windows", "x86_64", "nsis"), platform_keys("linux", "x86_64", {})}) {
    auto package = find_package(*manifest, keys);
    if (package && package->url.empty()) std::abort();
  }
  return 0;
}
