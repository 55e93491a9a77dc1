// Whether a loopback connection ends at a given process, against real listeners held by child
// processes (one of them another user's where that user can exist) or by this process, as root
// and as a user who is not root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/loopback_listener.hpp"
#include "support/session/temp_dir.hpp"
#include "support/syncthing/foreign_listener.hpp"
#include "support/syncthing/processes.hpp"
#include "support/syncthing/test_syncthing.hpp"

namespace zv {

// How a failed expectation shows a check's result.
void PrintTo(const Result<bool>& result, std::ostream* out) {
  if (result) *out << (*result ? "true" : "false");
  else *out << "the error \"" << result.error() << "\"";
}

}  // namespace zv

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
      {"127.0.0.1, bound to the loopback device", {.loopback_device = true}, {its_process, this_process}},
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

TEST(LoopbackPeer, WithoutAConnectionNobodyIsThePeer) {
  auto bound = listener({.listen_once_seen = "a text no command line holds 7f3a"});
  auto listening = listener({});
  ASSERT_TRUE(bound && listening && listening->wait_listening(30s));
  struct Case {
    const char* name;
    const ForeignListener& held;
    int client_port;
  } cases[] = {
      {"a port only bound", *bound, 0},
      {"a port only bound, with a client port", *bound, 40000},
      {"a listener, without a client port", *listening, 0},
      {"a listener, with a client port no connection has", *listening, 40000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loopback_peer_is(c.held.pid(), {.server_port = c.held.port(), .client_port = c.client_port}), false)
        << c.name;
  }
}

// The memo saves the look through a known listener's process; a listener it has not seen is
// looked for again, whatever it knew before.
TEST(LoopbackPeer, AMemoNeverTrustsANewListener) {
  auto memo = new_loopback_peer_memo();
  auto first = listener({.reuse_address = true});
  ASSERT_TRUE(first && first->wait_listening(30s));
  const int port = first->port();
  const int first_pid = first->pid();
  Socket to_first;
  const LoopbackConnection first_connection{.server_port = port, .client_port = connect_to(to_first, port)};
  EXPECT_EQ(loopback_peer_is(first_pid, first_connection, memo.get()), true);
  EXPECT_EQ(loopback_peer_is(first_pid, first_connection, memo.get()), true) << "from the memo";

  first.reset();
  // Bound beside what the first one's connection left on the port.
  auto second = listener({.port = port, .reuse_address = true});
  ASSERT_TRUE(second && second->wait_listening(30s));
  Socket to_second;
  const LoopbackConnection second_connection{.server_port = port, .client_port = connect_to(to_second, port)};
  EXPECT_EQ(loopback_peer_is(first_pid, second_connection, memo.get()), false) << "the port changed hands";
  EXPECT_EQ(loopback_peer_is(second->pid(), second_connection, memo.get()), true);
  EXPECT_EQ(loopback_peer_is(first_pid, second_connection, memo.get()), false);
  EXPECT_EQ(loopback_peer_is(static_cast<int>(::getpid()), second_connection, memo.get()), false);
  EXPECT_EQ(loopback_peer_is(second->pid(), first_connection, memo.get()), false) << "the first connection is gone";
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
// ends in the other user's socket, whatever now listens, and a socket bound to the loopback device
// is found as the kernel finds it for the segments that reach it.
TEST(LoopbackPeer, AConnectionAcceptedByAnotherUserIsNotOursOnceOurProcessListens) {
  if (!test::other_user_available()) {
    GTEST_SKIP() << "no other user can run a program here (the test needs root and user 65534)";
  }
  for (bool loopback_device : {false, true}) {
    const char* name = loopback_device ? "bound to the loopback device" : "plain";
    auto theirs = listener(
        {.as_other_user = true, .reuse_address = true, .one_connection = true, .loopback_device = loopback_device});
    ASSERT_TRUE(theirs && theirs->wait_listening(30s)) << name;
    const int port = theirs->port();
    Socket client;
    const int client_port = connect_to(client, port);
    ASSERT_GT(client_port, 0) << name;
    ASSERT_TRUE(theirs->wait_closed(30s)) << name << ": their listener accepted the connection and closed";

    auto ours = listener({.port = port, .reuse_address = true});
    ASSERT_TRUE(ours && ours->wait_listening(30s)) << name;
    Socket to_ours;
    EXPECT_EQ(loopback_peer_is(ours->pid(), {.server_port = port, .client_port = connect_to(to_ours, port)}), true)
        << name << ": a connection our process accepts";
    EXPECT_EQ(loopback_peer_is(ours->pid(), {.server_port = port, .client_port = client_port}), false)
        << name << ": the accepted socket is the other user's";
  }
}

// A listener of this process on a free port of 127.0.0.1.
class OwnListener {
 public:
  // With defer_seconds, the server side of each connection stays in its handshake until the
  // client's first byte (TCP_DEFER_ACCEPT), for about that long.
  explicit OwnListener(int defer_seconds = 0) {
    sockaddr_in address = loopback(0);
    if (defer_seconds > 0 &&
        ::setsockopt(socket_.fd(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds) != 0) {
      return;
    }
    socklen_t size = sizeof address;
    if (::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.fd(), 128) != 0 ||
        ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  int fd() const { return socket_.fd(); }
  int port() const { return port_; }  // 0 when it could not listen

 private:
  Socket socket_;
  int port_ = 0;
};

// Ends a connection at once, with no TIME_WAIT left behind on its port.
void reset(const Socket& socket) {
  const linger at_once{1, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
}

// These run as whichever user runs the tests, and again below as a user who is not root.
TEST(LoopbackPeerOfItsOwnUser, AConnectionInItsHandshakeIsLookedAtAgainUntilTheHandshakeIsDone) {
  struct Case {
    const char* name;
    bool with_memo;
    bool first_byte;  // the client's first byte ends the handshake
  } cases[] = {
      {"ended by the first byte", false, true},
      {"ended by the first byte, with a memo", true, true},
      {"never ended", true, false},
  };
  for (const auto& c : cases) {
    OwnListener held(60);
    ASSERT_GT(held.port(), 0) << c.name;
    Socket client;
    const int client_port = connect_to(client, held.port());
    ASSERT_GT(client_port, 0) << c.name;
    std::thread writer;
    if (c.first_byte) {
      writer = std::thread([&client] {
        std::this_thread::sleep_for(200ms);
        (void)::send(client.fd(), "x", 1, MSG_NOSIGNAL);
      });
    }
    auto memo = new_loopback_peer_memo();
    const LoopbackConnection connection{.server_port = held.port(), .client_port = client_port};
    const auto ours =
        loopback_peer_is(static_cast<int>(::getpid()), connection, c.with_memo ? memo.get() : nullptr);
    if (writer.joinable()) writer.join();
    const Result<bool> expected = c.first_byte ? Result<bool>(true)
                                               : fail("the connection to 127.0.0.1:" + std::to_string(held.port()) +
                                                      " was not accepted within 2 s");
    EXPECT_EQ(ours, expected) << c.name << (ours ? "" : ": " + ours.error());
  }
}

// Threads that keep every core busy while they live.
class CpuLoad {
 public:
  explicit CpuLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([](std::stop_token stop) {
        std::uint64_t turns = 0;
        while (!stop.stop_requested()) {
          ++turns;
          asm volatile("" : "+r"(turns));
        }
      });
    }
  }
  std::size_t size() const { return threads_.size(); }

 private:
  std::vector<std::jthread> threads_;
};

// Accepts each connection the moment it can, as Syncthing does, and holds it until the client ends it.
class AcceptingServer {
 public:
  explicit AcceptingServer(const OwnListener& held) : held_(held), thread_([this] { serve(); }) {}
  ~AcceptingServer() {
    done_ = true;
    ::shutdown(held_.fd(), SHUT_RDWR);  // wakes the accept
    thread_.join();
  }

 private:
  void serve() {
    while (!done_) {
      const int accepted = ::accept4(held_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) continue;
      char bytes[64];
      while (::recv(accepted, bytes, sizeof bytes, 0) > 0) {
      }
      ::close(accepted);
    }
  }
  const OwnListener& held_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(LoopbackPeerOfItsOwnUser, ItsOwnConnectionsCheckedTheMomentTheyConnectUnderLoadAreAllOurs) {
  OwnListener held;
  ASSERT_GT(held.port(), 0);
  AcceptingServer server(held);
  CpuLoad load(2 * std::max(1u, std::thread::hardware_concurrency()));
  auto memo = new_loopback_peer_memo();
  constexpr int total = 20000;
  int refused = 0;
  std::map<std::string, int> failures;
  for (int i = 0; i < total; ++i) {
    Socket client;
    const int client_port = connect_to(client, held.port());
    ASSERT_GT(client_port, 0) << "connection " << i;
    // As libcurl asks once connect returns, before a byte is written.
    const LoopbackConnection connection{.server_port = held.port(), .client_port = client_port};
    const auto ours = loopback_peer_is(static_cast<int>(::getpid()), connection, memo.get());
    if (!ours) ++failures[ours.error()];
    else if (!*ours) ++refused;
    reset(client);
  }
  std::cout << "as user " << ::geteuid() << ", with " << load.size() << " threads spinning: " << refused
            << " refused and " << failures.size() << " kinds of failure in " << total << " connections\n";
  EXPECT_EQ(refused, 0);
  for (const auto& [text, count] : failures) ADD_FAILURE() << count << " checks failed: " << text;
}

// Our users are not root, and the kernel reports a connection still in its handshake as root's:
// the cases of this user run again as a user who is not root. Root becomes the unprivileged user
// 65534 (setpriv), or where no other user exists (a user namespace) maps itself to user 1000 in a
// user namespace of its own: a user as people have it there, not the overflow uid (65534), which
// such a namespace gives every user it does not map.
TEST(LoopbackPeer, TheCasesOfItsOwnUserPassForAUserWhoIsNotRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "this user is not root: the LoopbackPeerOfItsOwnUser cases ran as this user";
  // A copy that user can run, wherever the build lies.
  test::TempDir folder;
  std::error_code error;
  std::filesystem::permissions(folder.path(), static_cast<std::filesystem::perms>(0755), error);
  ASSERT_FALSE(error) << error.message();
  const auto copy = folder.path() / "loopback_listener_test";
  std::filesystem::copy_file("/proc/self/exe", copy, error);
  ASSERT_FALSE(error) << error.message();

  ChildCommand command;
  if (test::other_user_available()) {
    command.program = "setpriv";
    command.args = {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string()};
  } else {
    command.program = "unshare";
    command.args = {"--user", "--map-user=1000", "--map-group=1000", copy.string()};
  }
  command.args.push_back("--gtest_filter=LoopbackPeerOfItsOwnUser.*");
  auto finished = test::run_to_end(command);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(finished->exit.code, 0) << finished->output;
  // Its figures, in this test's output too.
  std::istringstream lines(finished->output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("as user ")) std::cout << line << "\n";
  }
}

}  // namespace
}  // namespace zv::platform
