// Judging a datagram of the kernel's socket diagnostics: only the kernel's count, and a cut or
// refused answer fails instead of passing for a socket or for no socket.
#include "platform/linux/socket_diag_reply.hpp"

#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/system_error.hpp"

namespace zv::platform {
namespace {

// The sequence number of the lookup being judged; sequence - 1 stands for an earlier lookup.
constexpr std::uint32_t sequence = 7;

// One netlink message: its header, then `payload`. With `length`, the header says that length and
// the message holds just that many bytes (a header's at least), as a cut one would.
template <class Payload>
std::vector<std::byte> message(std::uint16_t type, std::uint32_t seq, const Payload& payload, std::size_t length = 0) {
  nlmsghdr header{};
  // Without a length, nlmsg_len is the header plus the payload: for an 8-byte payload, 16 + 8 =
  // 24.
  header.nlmsg_len = static_cast<std::uint32_t>(length ? length : NLMSG_LENGTH(sizeof payload));
  header.nlmsg_type = type;
  header.nlmsg_seq = seq;
  // The buffer never holds less than a header, so the header copy stays in bounds: a length of 4
  // gives 16 bytes whose header claims 4. Without a length it is NLMSG_SPACE, rounded up to a
  // multiple of 4.
  std::vector<std::byte> bytes(length ? std::max<std::size_t>(length, NLMSG_HDRLEN) : NLMSG_SPACE(sizeof payload));
  std::memcpy(bytes.data(), &header, sizeof header);
  // Copies only the payload bytes that fit after the header: with NLMSG_LENGTH(8), just 8 bytes of
  // the socket record, and none when the buffer is only a header.
  std::memcpy(bytes.data() + NLMSG_HDRLEN, &payload, std::min(sizeof payload, bytes.size() - NLMSG_HDRLEN));
  return bytes;
}

// Only the state, inode and uid are set, the three facts a found answer is checked for.
inet_diag_msg socket_of(std::uint32_t inode, std::uint32_t uid) {
  inet_diag_msg found{};
  found.idiag_state = TCP_LISTEN;
  found.idiag_inode = inode;
  found.idiag_uid = uid;
  return found;
}

// Netlink carries a negated errno in an error message, which is why the cases pass -ENOENT and
// -EPERM.
nlmsgerr error_of(int error) {
  nlmsgerr answer{};
  answer.error = error;
  return answer;
}

// Puts the second message directly after the first in one datagram.
std::vector<std::byte> joined(std::vector<std::byte> first, const std::vector<std::byte>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// On netlink, port 0 is the kernel's own address, and any other port belongs to a process.
sockaddr_nl from(std::uint32_t port) {
  sockaddr_nl sender{};
  sender.nl_family = AF_NETLINK;
  sender.nl_pid = port;
  return sender;
}

TEST(SocketDiagReply, OnlyTheKernelsWholeAnswerToThisLookupCounts) {
  using Kind = DiagAnswer::Kind;
  const auto found = message(SOCK_DIAG_BY_FAMILY, sequence, socket_of(4242, 1000));
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    sockaddr_nl sender = from(0);
    bool cut = false;
    Result<Kind> expected;
  } cases[] = {
      {"the socket", found, from(0), false, Kind::found},
      {"another process's datagram", found, from(4711), false, Kind::unrelated},
      {"a datagram of another family", found, sockaddr_nl{}, false, Kind::unrelated},
      {"an earlier lookup's answer", message(SOCK_DIAG_BY_FAMILY, sequence - 1, socket_of(1, 1)), from(0), false,
       Kind::unrelated},
      {"an earlier answer, then this one", joined(message(NLMSG_ERROR, sequence - 1, error_of(-ENOENT)), found),
       from(0), false, Kind::found},
      {"no such socket (ENOENT)", message(NLMSG_ERROR, sequence, error_of(-ENOENT)), from(0), false, Kind::none},
      {"an error", message(NLMSG_ERROR, sequence, error_of(-EPERM)), from(0), false, fail(system_error_text(EPERM))},
      {"cut by the buffer (MSG_TRUNC)", found, from(0), true, fail(diag_reply_cut)},
      {"shorter than its header says", std::vector<std::byte>(found.begin(), found.end() - 8), from(0), false,
       fail(diag_reply_cut)},
      {"a socket shorter than its type", message(SOCK_DIAG_BY_FAMILY, sequence, socket_of(1, 1), NLMSG_LENGTH(8)),
       from(0), false, fail(diag_reply_cut)},
      {"an error shorter than its type", message(NLMSG_ERROR, sequence, error_of(-ENOENT), NLMSG_LENGTH(2)), from(0),
       false, fail(diag_reply_cut)},
      {"a length below a header's", message(SOCK_DIAG_BY_FAMILY, sequence, socket_of(1, 1), 4), from(0), false,
       fail(diag_reply_cut)},
      {"bytes after the last message", joined(found, std::vector<std::byte>(4)), from(0), false, fail(diag_reply_cut)},
      {"empty", {}, from(0), false, fail(diag_reply_cut)},
  };
  for (const auto& c : cases) {
    // The address size is that of sockaddr_nl here; the next test passes 0 to show that the size
    // is checked too.
    const DiagDatagram datagram{c.bytes, c.cut, c.sender, sizeof(sockaddr_nl)};
    const auto answer = judge_diag_datagram(datagram, sequence);
    // An expected failure compares the whole Result, so the error text must match exactly.
    if (!c.expected) {
      EXPECT_EQ(answer, fail(c.expected.error())) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(answer->kind, *c.expected) << c.name;
    // Every found case carries socket_of(4242, 1000), including the one placed after an earlier
    // lookup's error, so these checks show that the facts come from this lookup's message.
    if (answer->kind == Kind::found) {
      EXPECT_EQ(answer->facts.inode, 4242u) << c.name;
      EXPECT_EQ(answer->facts.uid, 1000u) << c.name;
      EXPECT_EQ(answer->facts.state, TCP_LISTEN) << c.name;
    }
  }
}

TEST(SocketDiagReply, ASenderAddressOfAnotherSizeIsNotTheKernels) {
  const auto found = message(SOCK_DIAG_BY_FAMILY, sequence, socket_of(4242, 1000));
  // An address length of 0 makes the datagram unrelated even with port 0 and the right sequence.
  const DiagDatagram datagram{found, false, from(0), 0};
  const auto answer = judge_diag_datagram(datagram, sequence);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, DiagAnswer::Kind::unrelated);
}

}  // namespace
}  // namespace zv::platform
