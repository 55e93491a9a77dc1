/*
 * Names this build's platform as the string windows.
 */
#include "platform/os_name.hpp"

namespace zv::platform {

const char* os_name() { return "windows"; }

}  // namespace zv::platform
