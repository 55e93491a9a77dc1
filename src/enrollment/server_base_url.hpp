// The service's origin, fixed when the agent is built (the ZIRORA_SERVER_URL cache variable).
#pragma once

#include <string>

namespace zv::enrollment {

// Scheme and host only, no path and no trailing "/". Not configurable at run time.
std::string server_base_url();

}  // namespace zv::enrollment
