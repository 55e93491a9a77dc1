// The keys under which the updater looks for this system's package in a manifest, in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::updater {

// "<os>-<arch>-<installer>" first when there is an installer kind, then "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> installer);

// The keys of the system this program was built for (Windows: NSIS installer).
std::vector<std::string> current_platform_keys();

}  // namespace zv::updater
