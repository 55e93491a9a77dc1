// Who holds a loopback listener and the server side of a connection, read from the real TCP
// tables under Wine. Other processes are the test binary itself ("child-socket", "child-sleep").
// Wine names the owner of an IPv4 socket only once its process holds the socket's Unix
// descriptor (an option set on it does that), and never that of an accepted or an IPv6 socket:
// those rows read pid 0, so the cases here stay within what Wine can show.
#include "platform/loopback_listener.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"

namespace zv::platform {
namespace {

std::filesystem::path self() { return current_executable().value(); }

int this_process() { return static_cast<int>(GetCurrentProcessId()); }

class TcpSocket {
 public:
  explicit TcpSocket(SOCKET socket) : socket_(socket) {}
  ~TcpSocket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  TcpSocket(TcpSocket&& other) noexcept : socket_(std::exchange(other.socket_, INVALID_SOCKET)) {}
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  SOCKET get() const { return socket_; }

  int local_port() const {
    sockaddr_in local{};
    int size = sizeof local;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
    return ntohs(local.sin_port);
  }

 private:
  SOCKET socket_;
};

TcpSocket ipv4_socket() { return TcpSocket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }

sockaddr_in ipv4(const char* address, int port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(static_cast<u_short>(port));
  inet_pton(AF_INET, address, &out.sin_addr);
  return out;
}

void set_flag(const TcpSocket& socket, int level, int option) {
  BOOL on = TRUE;
  setsockopt(socket.get(), level, option, reinterpret_cast<const char*>(&on), sizeof on);
}

// A listener of this process. The option set after listen() lets Wine name its owner.
TcpSocket listener_of_this_process(const char* address, int port = 0, bool reuse_address = false) {
  TcpSocket socket = ipv4_socket();
  if (reuse_address) set_flag(socket, SOL_SOCKET, SO_REUSEADDR);
  const sockaddr_in local = ipv4(address, port);
  EXPECT_EQ(bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << WSAGetLastError();
  EXPECT_EQ(listen(socket.get(), 4), 0) << WSAGetLastError();
  set_flag(socket, IPPROTO_TCP, TCP_NODELAY);
  return socket;
}

TcpSocket connection_to(int port) {
  TcpSocket socket = ipv4_socket();
  const sockaddr_in server = ipv4("127.0.0.1", port);
  EXPECT_EQ(connect(socket.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server), 0) << WSAGetLastError();
  return socket;
}

// A child of the test binary, killed when the test ends.
class TestChild {
 public:
  explicit TestChild(std::vector<std::string> args) : child_(spawn_child({self(), std::move(args), {}}).value()) {}
  ~TestChild() { (void)child_.handle.kill(); }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;
  int pid() const { return child_.handle.pid(); }

  // Reads until the end of its first line of output, or until it ends.
  std::string first_line() {
    std::string out;
    while (out.find('\n') == std::string::npos) {
      auto event = child_.events.receive();
      if (!event || event->kind == ChildEvent::Kind::exit) break;
      (event->kind == ChildEvent::Kind::out ? out : errors_) += event->data;
    }
    return out;
  }
  const std::string& errors() const { return errors_; }

 private:
  SpawnedChild child_;
  std::string errors_;
};

// "child-socket" prints the port of the socket it holds; 0 when it printed none.
int socket_port_of(TestChild& child) { return std::atoi(child.first_line().c_str()); }

class WindowsLoopbackListener : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};

TEST_F(WindowsLoopbackListener, OnlyTheRunningProcessThatListensMatches) {
  auto listener = listener_of_this_process("127.0.0.1");
  auto client = connection_to(listener.local_port());
  const LoopbackConnection connection{listener.local_port(), client.local_port()};

  TestChild sleeper({"child-sleep"});
  auto ended = spawn_child({self(), {"child-echo"}, {}});
  ASSERT_TRUE(ended) << ended.error();
  while (ended->events.receive()) {
  }

  struct Case {
    const char* name;
    int pid;
    bool expected;
  } cases[] = {
      {"this process", this_process(), true},
      {"a running process that listens on nothing", sleeper.pid(), false},
      {"a process that has ended", ended->handle.pid(), false},
      {"pid 0", 0, false},
      {"a negative pid", -1, false},
  };
  auto check_each = [&](const std::string& stage) {
    for (const auto& c : cases) {
      SCOPED_TRACE(stage + ": " + c.name);
      auto peer = loopback_peer_is(c.pid, connection);
      ASSERT_TRUE(peer) << peer.error();
      EXPECT_EQ(*peer, c.expected);
    }
  };
  // Not accepted yet, the server side is a row of no process; then this process holds it.
  check_each("before accept");
  TcpSocket server_side(accept(listener.get(), nullptr, nullptr));
  ASSERT_NE(server_side.get(), INVALID_SOCKET) << WSAGetLastError();
  check_each("after accept");
}

TEST_F(WindowsLoopbackListener, NothingListeningIsNoMatch) {
  int port = 0;
  {
    auto listener = listener_of_this_process("127.0.0.1");
    port = listener.local_port();
  }
  auto peer = loopback_peer_is(this_process(), {port, 40000});
  ASSERT_TRUE(peer) << peer.error();
  EXPECT_FALSE(*peer);
}

// Every listener that a connection to 127.0.0.1 could reach must be the process's own.
TEST_F(WindowsLoopbackListener, EachListenerThatCouldTakeTheConnectionCounts) {
  struct Case {
    const char* name;
    const char* own_address;    // this process listens there, or nullptr
    const char* child_address;  // the other process listens there (on the same port when both do), or nullptr
    bool expected_for_this_process;
    bool expected_for_the_child;
  } cases[] = {
      {"this process on 127.0.0.1", "127.0.0.1", nullptr, true, false},
      {"this process on the IPv4 wildcard", "0.0.0.0", nullptr, true, false},
      {"another process on 127.0.0.1", nullptr, "127.0.0.1", false, true},
      {"another process on the IPv4 wildcard", nullptr, "0.0.0.0", false, true},
      {"this process on 127.0.0.1, another on the IPv6 wildcard", "127.0.0.1", "::", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<TcpSocket> own;
    if (c.own_address) own.emplace(listener_of_this_process(c.own_address));
    const int own_port = own ? own->local_port() : 0;
    std::optional<TestChild> child;
    int child_port = 0;
    if (c.child_address) {
      child.emplace(std::vector<std::string>{"child-socket", "listen", c.child_address, std::to_string(own_port)});
      child_port = socket_port_of(*child);
      ASSERT_NE(child_port, 0) << child->errors();
    }
    const int port = own ? own_port : child_port;
    auto client = connection_to(port);
    const LoopbackConnection connection{port, client.local_port()};

    auto for_this_process = loopback_peer_is(this_process(), connection);
    ASSERT_TRUE(for_this_process) << for_this_process.error();
    EXPECT_EQ(*for_this_process, c.expected_for_this_process);
    if (child) {
      auto for_the_child = loopback_peer_is(child->pid(), connection);
      ASSERT_TRUE(for_the_child) << for_the_child.error();
      EXPECT_EQ(*for_the_child, c.expected_for_the_child);
    }
  }
}

// A connection that another process accepted before this process listened on the port (the
// listener was swapped after the connect) must not pass for this process's. Wine never names the
// holder of an accepted socket, so the other process's end is a socket that it connected out of
// the port, which stands in the table just as an accepted one would.
TEST_F(WindowsLoopbackListener, AServerSideThatAnotherProcessHoldsIsNoMatch) {
  auto meeting_point = listener_of_this_process("127.0.0.1");
  TestChild child({"child-socket", "connect", std::to_string(meeting_point.local_port())});
  const int child_port = socket_port_of(child);
  ASSERT_NE(child_port, 0) << child.errors();
  TcpSocket our_end(accept(meeting_point.get(), nullptr, nullptr));
  ASSERT_NE(our_end.get(), INVALID_SOCKET) << WSAGetLastError();
  auto listener = listener_of_this_process("127.0.0.1", child_port, /*reuse_address=*/true);

  struct Case {
    const char* name;
    LoopbackConnection connection;
    bool expected;
  } cases[] = {
      {"the connection whose server side the other process holds", {child_port, our_end.local_port()}, false},
      {"another client port on the same listener", {child_port, our_end.local_port() == 40001 ? 40002 : 40001},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = loopback_peer_is(this_process(), c.connection);
    ASSERT_TRUE(peer) << peer.error();
    EXPECT_EQ(*peer, c.expected);
  }
}

}  // namespace
}  // namespace zv::platform
