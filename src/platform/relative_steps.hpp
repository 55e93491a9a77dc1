// Only OS-independent code here: the names of a path that leads down from a folder, one per step,
// as the backends of PrivateFolder walk them.
#pragma once

#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace zv::platform {

// "a/b/c" gives "a", "b", "c" ("." and empty steps drop out). A root, a drive, a ".." step or no
// name at all would leave or miss the folder: refused.
Result<std::vector<std::filesystem::path>> relative_steps(const std::filesystem::path& relative);

}  // namespace zv::platform
