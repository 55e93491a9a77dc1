// Linux: what one datagram from the kernel's socket diagnostics (NETLINK_SOCK_DIAG) says about a
// lookup of one socket. Pure: the reader hands it the bytes, their sender and whether they were
// cut, so a forged, cut or refused answer is judged here, and never taken for a socket.
#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace zv::platform {

struct SocketFacts {
  std::uint32_t inode = 0;  // 0 until a process holds it: in its handshake, or in a listener's queue
  std::uint32_t uid = 0;
  std::uint8_t state = 0;
};

struct DiagDatagram {
  std::span<const std::byte> bytes;
  bool cut = false;       // larger than the buffer it was read into (MSG_TRUNC)
  sockaddr_nl sender{};   // the kernel's has nl_pid 0
  socklen_t sender_size = 0;
};

struct DiagAnswer {
  enum class Kind {
    unrelated,  // not the kernel's, or no answer to this lookup in it: the wait goes on
    found,      // `facts` is the socket looked up
    none,       // no such socket
  };
  Kind kind = Kind::unrelated;
  SocketFacts facts;
};

// The answer to the lookup numbered `sequence`. Fails when the kernel's datagram is cut (MSG_TRUNC,
// a message shorter than its header says, a payload shorter than its type needs) or reports an
// error other than ENOENT (the system's text).
Result<DiagAnswer> judge_diag_datagram(const DiagDatagram& datagram, std::uint32_t sequence);

// The text of a cut reply.
inline constexpr const char* diag_reply_cut = "the kernel's socket diagnostics gave a cut reply";

}  // namespace zv::platform
