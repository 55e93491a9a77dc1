// Lookups through the kernel's own socket diagnostics: the reader answers its own lookup only, in
// time or not at all, and an answer larger than its buffer is cut, never read as a socket.
#include "platform/linux/socket_diag_lookup.hpp"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.hpp"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

UniqueFd diagnostics() {
  return UniqueFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
}

// A listener of this process on 127.0.0.1; its port, 0 when it could not listen.
int listen_on_loopback(const UniqueFd& socket) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 1) != 0 || ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

// The reader on a thread of its own: one that has not returned long after its deadline never
// would, and ends the test program rather than hang it.
Result<std::optional<SocketFacts>> read_within_30s(int fd, std::uint32_t sequence, DiagDeadline deadline,
                                                   std::span<std::byte> buffer) {
  std::packaged_task<Result<std::optional<SocketFacts>>()> read(
      [=] { return read_diag_answer(fd, sequence, deadline, buffer); });
  auto answer = read.get_future();
  std::thread reader(std::move(read));
  if (answer.wait_for(30s) != std::future_status::ready) {
    std::fprintf(stderr, "the reader did not return 30 s after its deadline\n");
    std::_Exit(1);
  }
  reader.join();
  return answer.get();
}

TEST(SocketDiagLookup, TheReaderAnswersItsOwnLookupInTimeOrFails) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int port = listen_on_loopback(listener);
  ASSERT_GT(port, 0);
  struct Case {
    const char* name;
    bool sent;                  // the lookup was sent (of the listener, or of a port nobody holds)
    int looked_up_port;
    std::chrono::milliseconds deadline_in;  // from the moment the reader starts; negative: passed
    std::size_t buffer_size;
    const char* expected;       // "found", "none" or an error text
  } cases[] = {
      {"the listener", true, port, 2000ms, 8192, "found"},
      {"an answer queued before a deadline that has passed", true, port, -1ms, 8192, "found"},
      {"no such socket", true, port == 1 ? 2 : 1, 2000ms, 8192, "none"},
      {"an answer larger than the buffer", true, port, 2000ms, 32, diag_reply_cut},
      {"no answer at all", false, port, 100ms, 8192, diag_no_reply},
  };
  std::uint32_t sequence = 0;
  for (const auto& c : cases) {
    auto fd = diagnostics();
    ASSERT_TRUE(fd) << c.name;
    ++sequence;
    if (c.sent) {
      ASSERT_TRUE(send_diag_lookup(fd.get(), loopback_socket_query(c.looked_up_port, 0), sequence)) << c.name;
    }
    std::vector<std::byte> buffer(c.buffer_size);
    const auto answer = read_within_30s(fd.get(), sequence, steady_clock::now() + c.deadline_in, buffer);
    const std::string expected = c.expected;
    if (expected == "found") {
      ASSERT_TRUE(answer && *answer) << c.name << (answer ? ": nothing" : ": " + answer.error());
      EXPECT_EQ((*answer)->state, TCP_LISTEN) << c.name;
      EXPECT_NE((*answer)->inode, 0u) << c.name;
    } else if (expected == "none") {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_FALSE(*answer) << c.name;
    } else {
      EXPECT_EQ(answer, fail(expected)) << c.name;
    }
  }
}

// Answers to other lookups are read one at a time, and none of them holds the reader once its
// deadline has passed: it stops at the first, whatever else is queued.
TEST(SocketDiagLookup, AnswersToOtherLookupsDoNotHoldTheReaderPastItsDeadline) {
  auto fd = diagnostics();
  ASSERT_TRUE(fd);
  constexpr std::uint32_t queued = 50;
  for (std::uint32_t sequence = 1; sequence <= queued; ++sequence) {
    ASSERT_TRUE(send_diag_lookup(fd.get(), loopback_socket_query(1, 0), sequence));
  }
  std::vector<std::byte> buffer(8192);
  EXPECT_EQ(read_within_30s(fd.get(), queued + 1, steady_clock::now() - 1ms, buffer), fail(diag_no_reply));
  std::uint32_t left = 0;
  while (::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) ++left;
  EXPECT_EQ(left, queued - 1) << "the reader read one answer to another lookup, then stopped";
}

// A dump packs many sockets into one datagram. Read into a buffer that holds its first message
// whole and nothing more, it is cut all the same, though what was read looks like an answer.
TEST(SocketDiagLookup, ADatagramCutBetweenItsMessagesIsCut) {
  UniqueFd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  UniqueFd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GT(listen_on_loopback(first), 0);
  ASSERT_GT(listen_on_loopback(second), 0);
  auto fd = diagnostics();
  ASSERT_TRUE(fd);
  constexpr std::uint32_t sequence = 7;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } dump{};
  dump.header.nlmsg_len = sizeof dump;
  dump.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  dump.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  dump.header.nlmsg_seq = sequence;
  dump.body.sdiag_family = AF_INET;
  dump.body.sdiag_protocol = IPPROTO_TCP;
  dump.body.idiag_states = 1u << TCP_LISTEN;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ASSERT_EQ(::sendto(fd.get(), &dump, sizeof dump, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel),
            static_cast<ssize_t>(sizeof dump));
  std::vector<std::byte> whole(65536);
  pollfd readable{fd.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 10000), 1);
  const ssize_t size = ::recv(fd.get(), whole.data(), whole.size(), MSG_PEEK);
  nlmsghdr header{};
  ASSERT_GE(size, static_cast<ssize_t>(sizeof header));
  std::memcpy(&header, whole.data(), sizeof header);
  const std::size_t first_message = NLMSG_ALIGN(header.nlmsg_len);
  ASSERT_EQ(header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
  ASSERT_GT(static_cast<std::size_t>(size), first_message) << "the dump's first datagram holds both listeners";

  std::vector<std::byte> buffer(first_message);
  EXPECT_EQ(read_within_30s(fd.get(), sequence, steady_clock::now() + 2s, buffer), fail(diag_reply_cut));
}

}  // namespace
}  // namespace zv::platform
