// Hands a path or a link to the system's default handler (a folder opens in the file manager, a
// web link in the browser).
#pragma once

#include <string>

#include "base/result.hpp"

namespace zv::platform {

// Returns once the system has accepted the request; gives the system's message when it refuses.
Result<void> open_with_default_handler(const std::string& path);

// The handler of the link's scheme (http:, https:, mailto:, tel: …) opens the link as it stands.
Result<void> open_link(const std::string& uri);

}  // namespace zv::platform
