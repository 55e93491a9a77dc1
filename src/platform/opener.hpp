// Hands a path to the system's default handler (a folder opens in the file manager).
#pragma once

#include <string>

#include "base/result.hpp"

namespace zv::platform {

// Returns once the system has accepted the request; gives the system's message when it refuses.
Result<void> open_with_default_handler(const std::string& path);

}  // namespace zv::platform
