/*
 * Builds, sends and reads one NETLINK_SOCK_DIAG lookup. loopback_socket_query fills the request
 * body, and send_diag_lookup puts it behind a netlink header that carries the caller's sequence
 * number and sends it to the kernel. read_diag_answer then reads the same descriptor until
 * judge_diag_datagram finds the answer to that sequence, or until the deadline passes. A caller
 * sends first and passes the same sequence to both calls.
 */
#include "platform/linux/socket_diag_lookup.hpp"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/system_error.hpp"

namespace zv::platform {

namespace {

// Every network namespace's loopback device has this index.
constexpr std::uint32_t loopback_device = 1;

// Header and body sit back to back, so one sendto carries the whole netlink message.
struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

}  // namespace

inet_diag_req_v2 loopback_socket_query(int local_port, int remote_port) {
  inet_diag_req_v2 query{};
  query.sdiag_family = AF_INET;
  query.sdiag_protocol = IPPROTO_TCP;
  // All bits are set, so a socket in any TCP state matches: a listener as well as a connection.
  query.idiag_states = ~0u;
  query.id.idiag_sport = htons(static_cast<std::uint16_t>(local_port));
  query.id.idiag_dport = htons(static_cast<std::uint16_t>(remote_port));
  // Only the first word of each address is used for IPv4; the other words stay zero from the
  // value-initialisation.
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  query.id.idiag_src[0] = loopback;
  query.id.idiag_dst[0] = loopback;
  // The arriving device: with none, the kernel passes over sockets bound to one (SO_BINDTODEVICE)
  // and answers with whatever else would take the segment.
  query.id.idiag_if = loopback_device;
  // No cookie in either half, so the kernel matches by addresses, ports and device alone.
  query.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return query;
}

Result<void> send_diag_lookup(int fd, const inet_diag_req_v2& query, std::uint32_t sequence) {
  DiagRequest request{};
  // The length covers header and body. Without NLM_F_DUMP the kernel answers this one lookup with
  // a socket or an error.
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = sequence;
  request.body = query;
  // A zero nl_pid addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return fail(last_system_error_text());
  }
  return {};
}

Result<std::optional<SocketFacts>> read_diag_answer(int fd, std::uint32_t sequence, DiagDeadline deadline,
                                                    std::span<std::byte> buffer) {
  while (true) {
    DiagDatagram datagram;
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &datagram.sender;
    message.msg_namelen = sizeof datagram.sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // The kernel has usually queued its answer before sendto returns: read first, wait after.
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The time left is rounded up, so 0.3 ms left becomes a 1 ms poll rather than a zero timeout
      // that would spin.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(diag_no_reply);
      pollfd readable{fd, POLLIN, 0};
      // A timeout or EINTR from poll loops back to recvmsg, which either finds the answer or
      // reaches the deadline check above.
      if (::poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
        return fail(last_system_error_text());
      }
      continue;
    }
    if (n < 0) return fail(last_system_error_text());
    // n is clamped to the buffer; the lost rest is recorded by the cut flag.
    datagram.bytes = buffer.first(std::min(static_cast<std::size_t>(n), buffer.size()));
    datagram.cut = (message.msg_flags & MSG_TRUNC) != 0;
    datagram.sender_size = message.msg_namelen;
    auto answer = judge_diag_datagram(datagram, sequence);
    if (!answer) return fail(answer.error());
    if (answer->kind == DiagAnswer::Kind::found) return answer->facts;
    if (answer->kind == DiagAnswer::Kind::none) return std::nullopt;
    // Datagrams from another sender, or answers to older sequences, cannot keep the loop going
    // past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return fail(diag_no_reply);
  }
}

}  // namespace zv::platform
