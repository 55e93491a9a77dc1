// Linux: the sockets come from the kernel's socket diagnostics (NETLINK_SOCK_DIAG), looked up by
// their addresses as the kernel itself finds them for a segment on the loopback device, which
// give each one's state, inode and owner; the listener's inode is matched against the descriptors
// in /proc/PID/fd. Lookups cost the same whatever else runs (reading /proc/net/tcp takes
// milliseconds beside a few thousand connections, and a dump of the listeners walks every bucket
// of their table). A memo keeps the listeners found, so a check of a known listener makes no look
// through the descriptors. Owners are compared only where they name one user each: not where this
// process is the uid as which its user namespace shows every user it does not map.
#include "platform/loopback_listener.hpp"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/process_sockets.hpp"
#include "platform/linux/socket_diag_lookup.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/linux/user_namespace.hpp"
#include "platform/system_error.hpp"

namespace zv::platform {

namespace {

using std::chrono::steady_clock;

// The whole check, its waits for the kernel and for a connection's handshake included. The
// kernel answers a lookup at once, and a handshake on the loopback takes microseconds. Its
// failures say "2 s" (peer_check_overrun).
constexpr std::chrono::milliseconds check_limit{2000};

// One netlink socket to the kernel's socket diagnostics, for the lookups of one check or a memo's.
class Diagnostics {
 public:
  Diagnostics()
      : socket_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG)) {}
  Result<void> opened() const {
    if (!socket_) return fail(last_system_error_text());
    return {};
  }

  // The socket that a segment from 127.0.0.1:remote_port to 127.0.0.1:local_port on the loopback
  // device reaches (see loopback_socket_query), or nothing.
  Result<std::optional<SocketFacts>> look_up(int local_port, int remote_port, DiagDeadline deadline) {
    const std::uint32_t sequence = ++sequence_;
    if (auto sent = send_diag_lookup(socket_.get(), loopback_socket_query(local_port, remote_port), sequence); !sent) {
      return fail(sent.error());
    }
    alignas(nlmsghdr) std::byte buffer[8192];
    return read_diag_answer(socket_.get(), sequence, deadline, buffer);
  }

 private:
  UniqueFd socket_;
  std::uint32_t sequence_ = 0;
};

// What a memo keeps of its process, and nothing without one.
struct Known {
  std::vector<std::uint32_t> listeners;  // listening sockets found among the process's descriptors
  // Connections found ending in the process: (client port, server-side inode). A socket keeps its
  // inode for its whole life and is the process's once accepted from its listener.
  std::vector<std::pair<int, std::uint32_t>> connections;

  bool has_listener(std::uint32_t inode) const {
    return std::find(listeners.begin(), listeners.end(), inode) != listeners.end();
  }
  bool has_connection(int client_port, std::uint32_t inode) const {
    return std::find(connections.begin(), connections.end(), std::pair{client_port, inode}) != connections.end();
  }
  void add_connection(int client_port, std::uint32_t inode) {
    constexpr std::size_t kept = 32;
    if (connections.size() >= kept) connections.erase(connections.begin());
    connections.emplace_back(client_port, inode);
  }
};

// What one look at a connection tells.
enum class Verdict {
  ours,      // its server side is a socket of this user and the listener is held by the process
  not_ours,  // gone, never a connection, or another user's or process's
  not_yet,   // its server side is no process's socket yet: look again
};

// A socket in a listener's queue, not yet accepted by any process.
bool queued(const SocketFacts& facts) { return facts.inode == 0 && facts.state == TCP_ESTABLISHED; }

Result<Verdict> look_once(Diagnostics& diagnostics, int pid, const LoopbackConnection& connection, Known* known,
                          DiagDeadline deadline) {
  const std::uint32_t self = ::geteuid();
  auto server_side = diagnostics.look_up(connection.server_port, connection.client_port, deadline);
  if (!server_side) return fail(server_side.error());
  if (!*server_side) return Verdict::not_ours;  // the connection is gone
  const SocketFacts& facts = **server_side;
  // The kernel finds a connection that waits in a queue too, so a listener in its place means
  // there is no such connection.
  if (facts.state == TCP_LISTEN) return Verdict::not_ours;
  // Still in its handshake: the kernel reports owner 0 and no inode, for whoever's it will be.
  if (facts.state == TCP_SYN_RECV) return Verdict::not_yet;
  if (queued(facts)) {
    // The kernel names its listener's owner, or on some kernels no one (0) until it is accepted.
    if (facts.uid == 0 && self != 0) return Verdict::not_yet;
    if (facts.uid != self) return Verdict::not_ours;
  } else {
    // No inode left: its process closed it, or it waits out TIME_WAIT.
    if (facts.inode == 0 || facts.uid != self) return Verdict::not_ours;
    if (known && known->has_connection(connection.client_port, facts.inode)) return Verdict::ours;
  }

  // Port 0 is nobody's remote port, so the lookup finds the listener.
  auto listener = diagnostics.look_up(connection.server_port, 0, deadline);
  if (!listener) return fail(listener.error());
  if (!*listener || (*listener)->state != TCP_LISTEN) return Verdict::not_ours;
  // Another user's socket is no descriptor of a process of ours: no need to look.
  if ((*listener)->uid != self) return Verdict::not_ours;
  const std::uint32_t inode = (*listener)->inode;
  if (!known || !known->has_listener(inode)) {
    auto held = holds_socket(pid, inode, deadline);
    if (!held) return fail(held.error());
    if (!*held) return Verdict::not_ours;
    if (known) known->listeners.push_back(inode);
  }
  if (known && facts.inode != 0) known->add_connection(connection.client_port, facts.inode);
  return Verdict::ours;
}

}  // namespace

struct LoopbackPeerMemo {
  std::timed_mutex mutex;  // held over one look, never over the pause between two
  int pid = 0;
  Known known;
  std::optional<Diagnostics> diagnostics;  // opened once, anew after a failure
  bool owners_checked = false;             // once: this process stays in its user namespace
};

std::shared_ptr<LoopbackPeerMemo> new_loopback_peer_memo() { return std::make_shared<LoopbackPeerMemo>(); }

namespace {

Result<Verdict> look_with_memo(LoopbackPeerMemo& memo, int pid, const LoopbackConnection& connection,
                               DiagDeadline deadline) {
  std::unique_lock lock(memo.mutex, deadline);
  if (!lock) return fail(peer_check_overrun);
  if (!memo.owners_checked) {
    if (auto apart = owners_tell_users_apart(); !apart) return fail(apart.error());
    memo.owners_checked = true;
  }
  if (memo.pid != pid) {
    memo.pid = pid;
    memo.known = Known{};
  }
  if (!memo.diagnostics) {
    memo.diagnostics.emplace();
    if (auto opened = memo.diagnostics->opened(); !opened) {
      memo.diagnostics.reset();
      return fail(opened.error());
    }
  }
  auto verdict = look_once(*memo.diagnostics, pid, connection, &memo.known, deadline);
  if (!verdict) memo.diagnostics.reset();
  return verdict;
}

}  // namespace

Result<bool> loopback_peer_is(int pid, const LoopbackConnection& connection, LoopbackPeerMemo* memo) {
  const auto deadline = steady_clock::now() + check_limit;
  if (pid <= 0 || connection.server_port <= 0 || connection.client_port <= 0) return false;
  std::optional<Diagnostics> own;
  if (!memo) {
    if (auto apart = owners_tell_users_apart(); !apart) return fail(apart.error());
    own.emplace();
    if (auto opened = own->opened(); !opened) return fail(opened.error());
  }
  // A handshake on a loaded machine waits for the kernel's deferred work: short pauses at first,
  // longer ones later, each letting that work run.
  std::chrono::microseconds pause{50};
  while (true) {
    auto verdict = memo ? look_with_memo(*memo, pid, connection, deadline)
                        : look_once(*own, pid, connection, nullptr, deadline);
    if (!verdict) return fail(verdict.error());
    if (*verdict != Verdict::not_yet) return *verdict == Verdict::ours;
    if (steady_clock::now() + pause >= deadline) {
      return fail("the connection to 127.0.0.1:" + std::to_string(connection.server_port) +
                  " was not accepted within 2 s");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

}  // namespace zv::platform
