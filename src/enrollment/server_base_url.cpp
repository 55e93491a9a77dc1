// The service's origin, a constant of the build.
#include "enrollment/server_base_url.hpp"

#include "http/base_url.hpp"

#ifndef ZV_SERVER_URL
#error "ZV_SERVER_URL comes from the ZIRORA_SERVER_URL cache variable"
#endif

namespace zv::enrollment {

std::string server_base_url() { return http::trim_base(ZV_SERVER_URL); }

}  // namespace zv::enrollment
