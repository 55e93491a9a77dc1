// The service's origin, a constant of the build.
#include "enrollment/server_base_url.hpp"

#ifndef ZV_SERVER_URL
#error "ZV_SERVER_URL comes from the ZIRORA_SERVER_URL cache variable"
#endif

namespace zv::enrollment {

std::string trim_base(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::string server_base_url() { return trim_base(ZV_SERVER_URL); }

}  // namespace zv::enrollment
