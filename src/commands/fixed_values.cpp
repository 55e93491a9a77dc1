/*
 * An explicit server base in the fixed values overrides the enrollment default address.
 */
#include "commands/fixed_values.hpp"

#include "enrollment/server_base_url.hpp"

namespace zv::commands {

std::string server_base(const FixedValues& fixed) {
  return fixed.server_base ? *fixed.server_base : enrollment::server_base_url();
}

}  // namespace zv::commands
