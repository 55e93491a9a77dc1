// The agent's version, written into the build.
#include "state/app_version.hpp"

#ifndef ZV_APP_VERSION
#error "ZV_APP_VERSION comes from the project's version"
#endif

namespace zv::state {

std::string_view app_version() { return ZV_APP_VERSION; }

}  // namespace zv::state
