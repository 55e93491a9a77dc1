// The service's origin, fixed when the agent is built (the ZIRORA_SERVER_URL cache variable).
#pragma once

#include <string>
#include <string_view>

namespace zv::enrollment {

// Scheme and host only, no path and no trailing "/". Not configurable at run time.
std::string server_base_url();

// The base with every trailing "/" removed, so "x/" and "x//" give the same URLs as "x".
std::string trim_base(std::string_view base);

}  // namespace zv::enrollment
