// Where the Syncthing executable lies beside the agent. Pure text rules, so the Windows form is
// tested on any system.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/path_prefix.hpp"

namespace zv::syncthing {

using platform::native_path_style;
using platform::PathStyle;

// The folder that holds `executable` (its parent instead when that folder is named "deps"),
// joined with `name`; the Windows style appends ".exe" unless the name already has that
// extension. Fails with "current executable path has no parent" for a root or empty path.
Result<std::string> sidecar_path(std::string_view executable, std::string_view name, PathStyle style);

}  // namespace zv::syncthing
