#include "platform/linux/socket_diag_reply.hpp"

#include <linux/inet_diag.h>
#include <linux/sock_diag.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

#include "platform/system_error.hpp"

namespace zv::platform {

namespace {

bool from_kernel(const DiagDatagram& datagram) {
  return datagram.sender_size == sizeof(sockaddr_nl) && datagram.sender.nl_family == AF_NETLINK &&
         datagram.sender.nl_pid == 0;
}

}  // namespace

Result<DiagAnswer> judge_diag_datagram(const DiagDatagram& datagram, std::uint32_t sequence) {
  if (!from_kernel(datagram)) return DiagAnswer{};
  if (datagram.cut) return fail(diag_reply_cut);
  // The whole datagram is walked before it answers: every message must be whole. The bytes are
  // copied out, as they need not be aligned for the kernel's structures.
  const std::size_t size = datagram.bytes.size();
  if (size < sizeof(nlmsghdr)) return fail(diag_reply_cut);
  std::optional<Result<DiagAnswer>> answer;
  std::size_t at = 0;
  while (at < size) {
    if (size - at < sizeof(nlmsghdr)) return fail(diag_reply_cut);  // bytes left that no header covers
    nlmsghdr header;
    std::memcpy(&header, datagram.bytes.data() + at, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) return fail(diag_reply_cut);
    const std::byte* payload = datagram.bytes.data() + at + NLMSG_HDRLEN;
    const std::size_t payload_size = header.nlmsg_len - std::min<std::size_t>(header.nlmsg_len, NLMSG_HDRLEN);
    if (header.nlmsg_type == NLMSG_ERROR) {
      if (payload_size < sizeof(nlmsgerr)) return fail(diag_reply_cut);
      int error = 0;
      std::memcpy(&error, payload + offsetof(nlmsgerr, error), sizeof error);
      if (header.nlmsg_seq == sequence && !answer) {
        if (error == 0 || error == -ENOENT) answer = DiagAnswer{DiagAnswer::Kind::none, {}};
        else answer = fail(system_error_text(-error));
      }
    } else if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      if (payload_size < sizeof(inet_diag_msg)) return fail(diag_reply_cut);
      inet_diag_msg message;
      std::memcpy(&message, payload, sizeof message);
      if (header.nlmsg_seq == sequence && !answer) {
        answer = DiagAnswer{DiagAnswer::Kind::found, {message.idiag_inode, message.idiag_uid, message.idiag_state}};
      }
    }
    // Anything else answers no lookup (NLMSG_NOOP, NLMSG_DONE); a message of another sequence
    // answers an earlier one.
    at += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), size - at);
  }
  if (answer) return *answer;
  return DiagAnswer{};
}

}  // namespace zv::platform
