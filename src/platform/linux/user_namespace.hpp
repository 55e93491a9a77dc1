// Linux: whether the owners the kernel shows this process name one user each. A user namespace
// shows every user it does not map as one uid, the overflow uid (/proc/sys/kernel/overflowuid,
// 65534 by default), in socket diagnostics and in /proc alike: a process that is that uid there
// cannot tell those users from itself by what the kernel shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace zv::platform {

// How many users the text of a uid_map maps; nothing when it is not one.
std::optional<std::uint64_t> mapped_users(std::string_view uid_map);

// What the first namespace maps: every uid but (uid_t)-1, which is nobody's.
inline constexpr std::uint64_t every_user = 4294967295u;

// Fails, saying why, when this process is the overflow uid of a user namespace that leaves users
// unmapped; with the system's text when the files that tell cannot be read.
Result<void> owners_tell_users_apart();

}  // namespace zv::platform
