// Where the Syncthing executable lies beside the agent. Pure text rules, so the Windows form is
// tested on any system.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zv::syncthing {

enum class PathStyle { posix, windows };

// The folder that holds `executable` (its parent instead when that folder is named "deps"),
// joined with `name`; the Windows style appends ".exe" unless the name already has that
// extension. Fails with "current executable path has no parent" for a root or empty path.
Result<std::string> sidecar_path(std::string_view executable, std::string_view name, PathStyle style);

// The style of the system we run on.
PathStyle native_path_style();

}  // namespace zv::syncthing
