// The fixed values chosen when the agent is built: the service's origin.
#include "state/fixed_values.hpp"

#include "enrollment/server_base_url.hpp"

namespace zv::state {

std::string server_base(const FixedValues& fixed) {
  return fixed.server_base ? *fixed.server_base : enrollment::server_base_url();
}

}  // namespace zv::state
