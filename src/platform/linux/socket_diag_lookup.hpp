// Linux: one lookup of a TCP socket through the kernel's socket diagnostics (NETLINK_SOCK_DIAG):
// the query for the socket a segment on the loopback device would reach, its sending, and the
// reading of the kernel's answer under a deadline. The reader takes the descriptor and the buffer
// it is given, so that its bound and its cut rule meet a real kernel socket in tests.
#pragma once

#include <linux/inet_diag.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "platform/linux/socket_diag_reply.hpp"

namespace zv::platform {

using DiagDeadline = std::chrono::steady_clock::time_point;

// The socket that a segment from 127.0.0.1:remote_port to 127.0.0.1:local_port, arriving on the
// loopback device, reaches: the connection of those four addresses (a socket bound to that device
// included), else the listener that would take a new connection there.
inet_diag_req_v2 loopback_socket_query(int local_port, int remote_port);

// Sends the lookup numbered `sequence` on the diagnostics socket `fd`.
Result<void> send_diag_lookup(int fd, const inet_diag_req_v2& query, std::uint32_t sequence);

// The kernel's answer to the lookup numbered `sequence`: the socket, or nothing (no such socket).
// Reads what is queued before it waits, and waits no later than `deadline`: datagrams that answer
// nothing do not hold it past that. A datagram larger than `buffer` is a cut answer.
Result<std::optional<SocketFacts>> read_diag_answer(int fd, std::uint32_t sequence, DiagDeadline deadline,
                                                    std::span<std::byte> buffer);

inline constexpr const char* diag_no_reply = "the kernel's socket diagnostics gave no reply in time";

}  // namespace zv::platform
