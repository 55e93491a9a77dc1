// The agent's version, the project's (the top CMakeLists.txt), as the problem report sends it.
#pragma once

#include <string_view>

namespace zv::state {

std::string_view app_version();

}  // namespace zv::state
