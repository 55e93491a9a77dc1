// Linux: whether a process holds a given socket, by its inode among the process's descriptors
// (/proc/PID/fd).
#pragma once

#include <chrono>
#include <cstdint>

#include "base/result.hpp"

namespace zv::platform {

// The text of a loopback peer check that ran out of its time, at whichever step.
inline constexpr const char* peer_check_overrun = "the loopback peer check did not finish within 2 s";

// Whether socket `inode` is among the descriptors of `pid`. False when the process has ended, is
// another user's (by the owner /proc shows: see owners_tell_users_apart), or its descriptors may
// not be read. A process may hold hundreds of thousands of descriptors: fails with
// peer_check_overrun once `deadline` has passed, before the look is done.
Result<bool> holds_socket(int pid, std::uint32_t inode, std::chrono::steady_clock::time_point deadline);

}  // namespace zv::platform
