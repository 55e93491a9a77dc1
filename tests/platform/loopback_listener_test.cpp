// Whether a loopback connection ends at a given process, against real listeners held by child
// processes (one of them another user's where that user can exist).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/child_process.hpp"
#include "platform/loopback_listener.hpp"
#include "support/syncthing/foreign_listener.hpp"
#include "support/syncthing/test_syncthing.hpp"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;
using test::ForeignListener;

// A socket of this process; closed when it goes.
class Socket {
 public:
  explicit Socket(int family = AF_INET) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Connects to 127.0.0.1:port; the local port of the connection.
int connect_to(const Socket& socket, int port) {
  sockaddr_in address = loopback(port);
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t size = sizeof address;
  ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// The pid of a child that has ended and been reaped.
int ended_pid() {
  ChildCommand command;
  command.program = "true";
  auto child = spawn_child(command);
  if (!child) return -1;
  const int pid = child->handle.pid();
  while (auto event = child->events.receive()) {
  }
  return pid;
}

std::unique_ptr<ForeignListener> listener(ForeignListener::Options options) {
  auto started = ForeignListener::start(options);
  if (!started) ADD_FAILURE() << started.error();
  return started ? std::move(*started) : nullptr;
}

struct Asked {
  const char* whom;
  std::function<int(const ForeignListener&)> pid;
  bool holds;
};

const Asked its_process{"its own process", [](const ForeignListener& l) { return l.pid(); }, true};
const Asked this_process{"this process", [](const ForeignListener&) { return static_cast<int>(::getpid()); }, false};
const Asked no_process{"no process (0)", [](const ForeignListener&) { return 0; }, false};
const Asked ended_process{"an ended process", [](const ForeignListener&) { return ended_pid(); }, false};

TEST(LoopbackPeer, AConnectionEndsAtTheProcessThatListensAndAcceptsOnly) {
  struct Case {
    const char* name;
    ForeignListener::Options options;
    std::vector<Asked> asked;
  } cases[] = {
      {"127.0.0.1", {}, {its_process, this_process, no_process, ended_process}},
      {"the IPv4 wildcard", {.any_ipv4 = true}, {its_process, this_process}},
      {"the dual-stack wildcard", {.dual_stack = true}, {its_process, this_process}},
  };
  for (const auto& c : cases) {
    auto held = listener(c.options);
    ASSERT_TRUE(held && held->wait_listening(30s)) << c.name;
    Socket client;
    const int client_port = connect_to(client, held->port());
    ASSERT_GT(client_port, 0) << c.name;
    // Asked once while the connection waits in the listener's queue, once it has been accepted.
    for (bool accepted : {false, true}) {
      if (accepted) {
        ASSERT_TRUE(test::eventually([&] { return held->connections() == 1; }, 10s)) << c.name;
      }
      for (const auto& asked : c.asked) {
        auto result = loopback_peer_is(asked.pid(*held), {.server_port = held->port(), .client_port = client_port});
        ASSERT_TRUE(result) << c.name << ", " << asked.whom << ": " << result.error();
        EXPECT_EQ(*result, asked.holds) << c.name << ", " << asked.whom << (accepted ? ", accepted" : ", queued");
      }
    }
  }
}

TEST(LoopbackPeer, APortThatIsOnlyBoundHasNoPeer) {
  auto bound = listener({.listen_once_seen = "a text no command line holds 7f3a"});
  ASSERT_TRUE(bound);
  EXPECT_EQ(loopback_peer_is(bound->pid(), {.server_port = bound->port(), .client_port = 0}), false);
}

// The memo saves the look through a known listener's process; a listener it has not seen is
// looked for again, whatever it knew before.
TEST(LoopbackPeer, AMemoNeverTrustsANewListener) {
  auto memo = new_loopback_peer_memo();
  auto first = listener({});
  ASSERT_TRUE(first && first->wait_listening(30s));
  const int port = first->port();
  const int first_pid = first->pid();
  EXPECT_EQ(loopback_peer_is(first_pid, {.server_port = port}, memo.get()), true);
  EXPECT_EQ(loopback_peer_is(first_pid, {.server_port = port}, memo.get()), true) << "from the memo";

  first.reset();
  auto second = listener({.port = port});
  ASSERT_TRUE(second && second->wait_listening(30s));
  EXPECT_EQ(loopback_peer_is(first_pid, {.server_port = port}, memo.get()), false) << "the port changed hands";
  EXPECT_EQ(loopback_peer_is(second->pid(), {.server_port = port}, memo.get()), true);
  EXPECT_EQ(loopback_peer_is(first_pid, {.server_port = port}, memo.get()), false);
  EXPECT_EQ(loopback_peer_is(static_cast<int>(::getpid()), {.server_port = port}, memo.get()), false);
}

TEST(LoopbackPeer, AnotherUsersListenerIsNobodysOfOurs) {
  if (!test::other_user_available()) GTEST_SKIP() << "no other user can run a program here";
  auto theirs = listener({.as_other_user = true});
  ASSERT_TRUE(theirs && theirs->wait_listening(30s));
  Socket client;
  const int client_port = connect_to(client, theirs->port());
  ASSERT_GT(client_port, 0);
  // Even a root agent, which could read that process's descriptors, trusts only its own user's.
  for (int pid : {theirs->pid(), static_cast<int>(::getpid())}) {
    EXPECT_EQ(loopback_peer_is(pid, {.server_port = theirs->port(), .client_port = client_port}), false) << pid;
  }
}

// Another user's listener accepts the connection and closes; a process of ours then listens on the
// same port (both with SO_REUSEADDR, as Syncthing's own listener has it). The connection still
// ends in the other user's socket, whatever now listens.
TEST(LoopbackPeer, AConnectionAcceptedByAnotherUserIsNotOursOnceOurProcessListens) {
  if (!test::other_user_available()) {
    GTEST_SKIP() << "no other user can run a program here (the test needs root and user 65534)";
  }
  auto theirs = listener({.as_other_user = true, .reuse_address = true, .one_connection = true});
  ASSERT_TRUE(theirs && theirs->wait_listening(30s));
  const int port = theirs->port();
  Socket client;
  const int client_port = connect_to(client, port);
  ASSERT_GT(client_port, 0);
  ASSERT_TRUE(theirs->wait_closed(30s)) << "their listener accepted the connection and closed";

  auto ours = listener({.port = port, .reuse_address = true});
  ASSERT_TRUE(ours && ours->wait_listening(30s));
  EXPECT_EQ(loopback_peer_is(ours->pid(), {.server_port = port}), true) << "our process holds the listener";
  EXPECT_EQ(loopback_peer_is(ours->pid(), {.server_port = port, .client_port = client_port}), false)
      << "the accepted socket is the other user's";
  EXPECT_EQ(ours->connections(), 0);
}

}  // namespace
}  // namespace zv::platform
