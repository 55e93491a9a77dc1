// The operating-system name the agent gives the server when it enrolls and reports.
#pragma once

namespace zv::platform {

// "linux" on Linux, "windows" on Windows.
const char* os_name();

}  // namespace zv::platform
