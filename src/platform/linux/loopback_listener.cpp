// Linux: the sockets come from the kernel's socket diagnostics (NETLINK_SOCK_DIAG), looked up by
// their addresses as the kernel itself finds them, which give each one's inode and owner; the
// listener's inode is matched against the descriptors in /proc/PID/fd. Lookups cost the same
// whatever else runs (reading /proc/net/tcp takes milliseconds beside a few thousand connections,
// and a dump of the listeners walks every bucket of their table). A memo keeps the listeners
// found, so a check of a known listener makes no look through the descriptors.
#include "platform/loopback_listener.hpp"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/socket_diag_reply.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/system_error.hpp"

namespace zv::platform {

namespace {

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// The kernel answers a lookup at once; a reply that has not come by then never will. The check
// waits under its memo's lock, so the wait is bounded.
constexpr std::chrono::milliseconds reply_limit{2000};
constexpr const char* no_reply = "the kernel's socket diagnostics gave no reply within 2 s";

// One netlink socket to the kernel's socket diagnostics, for the lookups of one check or a memo's.
class Diagnostics {
 public:
  Diagnostics()
      : socket_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG)) {}
  Result<void> opened() const {
    if (!socket_) return fail(last_system_error_text());
    return {};
  }

  // One lookup: the socket found, or nothing (ENOENT: no such socket). Only the kernel's datagrams
  // count; none within reply_limit, or a cut one, fails.
  Result<std::optional<SocketFacts>> look_up(const inet_diag_req_v2& body) {
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++sequence_;
    request.body = body;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket_.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
      return fail(last_system_error_text());
    }
    const auto deadline = std::chrono::steady_clock::now() + reply_limit;
    alignas(nlmsghdr) std::byte buffer[8192];
    while (true) {
      DiagDatagram datagram;
      iovec part{buffer, sizeof buffer};
      msghdr message{};
      message.msg_name = &datagram.sender;
      message.msg_namelen = sizeof datagram.sender;
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      // The kernel has usually queued its answer before sendto returns: read first, wait after.
      const ssize_t n = ::recvmsg(socket_.get(), &message, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(no_reply);
        pollfd readable{socket_.get(), POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
          return fail(last_system_error_text());
        }
        continue;
      }
      if (n < 0) return fail(last_system_error_text());
      datagram.bytes = std::span<const std::byte>(buffer, static_cast<std::size_t>(n));
      datagram.cut = (message.msg_flags & MSG_TRUNC) != 0;
      datagram.sender_size = message.msg_namelen;
      auto answer = judge_diag_datagram(datagram, sequence_);
      if (!answer) return fail(answer.error());
      if (answer->kind == DiagAnswer::Kind::found) return answer->facts;
      if (answer->kind == DiagAnswer::Kind::none) return std::nullopt;
      // Datagrams that answer nothing do not hold the check past its limit either.
      if (std::chrono::steady_clock::now() >= deadline) return fail(no_reply);
    }
  }

 private:
  UniqueFd socket_;
  std::uint32_t sequence_ = 0;
};

// One socket looked up by its addresses, as the kernel finds the socket for an arriving segment:
// the established one of those four addresses, else the listener that would take a new
// connection to src (the more specific of 127.0.0.1 and a wildcard, IPv4 or dual-stack IPv6).
// IPv4 lookups find dual-stack sockets too. Nothing when there is none.
Result<std::optional<SocketFacts>> look_up(Diagnostics& diagnostics, int src_port, int dst_port) {
  inet_diag_req_v2 body{};
  body.sdiag_family = AF_INET;
  body.sdiag_protocol = IPPROTO_TCP;
  body.idiag_states = ~0u;
  body.id.idiag_sport = htons(static_cast<std::uint16_t>(src_port));
  body.id.idiag_dport = htons(static_cast<std::uint16_t>(dst_port));
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  body.id.idiag_src[0] = loopback;
  body.id.idiag_dst[0] = loopback;
  body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return diagnostics.look_up(body);
}

// Whether `inode` is among the descriptors of `pid`. False when the process has ended, is another
// user's, or its descriptors may not be read.
Result<bool> holds(int pid, std::uint32_t inode) {
  DIR* raw = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!raw) {
    if (errno == ENOENT || errno == EACCES || errno == ESRCH) return false;
    return fail(last_system_error_text());
  }
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> entries(raw);
  const int dir_fd = ::dirfd(raw);
  // The folder belongs to the process's user.
  struct stat info {};
  if (::fstat(dir_fd, &info) != 0 || info.st_uid != ::geteuid()) return false;
  char target[64];
  constexpr std::string_view socket_prefix = "socket:[";
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(raw);
    if (!entry) {
      // The process ended while its descriptors were read.
      if (errno != 0 && errno != ENOENT && errno != ESRCH) return fail(last_system_error_text());
      return false;
    }
    if (entry->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(dir_fd, entry->d_name, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;  // closed meanwhile, or no socket
    std::string_view link(target, static_cast<std::size_t>(n));
    if (!link.starts_with(socket_prefix) || !link.ends_with(']')) continue;
    link = link.substr(socket_prefix.size(), link.size() - socket_prefix.size() - 1);
    std::uint32_t found = 0;
    auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), found);
    if (ec == std::errc{} && end == link.data() + link.size() && found == inode) return true;
  }
}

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

Result<bool> check(Diagnostics& diagnostics, int pid, const LoopbackConnection& connection, Known* known) {
  const std::uint32_t self = ::geteuid();
  std::uint32_t server_inode = 0;
  if (connection.client_port > 0) {
    auto server_side = look_up(diagnostics, connection.server_port, connection.client_port);
    if (!server_side) return fail(server_side.error());
    if (!*server_side) return false;  // the connection is gone
    // Accepted: its owner's; in a queue: its listener's, whose socket it is until accepted.
    if ((*server_side)->uid != self) return false;
    if ((*server_side)->state != TCP_LISTEN) server_inode = (*server_side)->inode;
    if (known && server_inode != 0 && known->has_connection(connection.client_port, server_inode)) return true;
  }

  // Port 0 is nobody's remote port, so the lookup finds the listener.
  auto listener = look_up(diagnostics, connection.server_port, 0);
  if (!listener) return fail(listener.error());
  if (!*listener || (*listener)->state != TCP_LISTEN) return false;
  // Another user's socket is no descriptor of a process of ours: no need to look.
  if ((*listener)->uid != self) return false;
  const std::uint32_t inode = (*listener)->inode;
  if (!known || !known->has_listener(inode)) {
    auto held = holds(pid, inode);
    if (!held || !*held) return held;
    if (known) known->listeners.push_back(inode);
  }
  if (known && server_inode != 0) known->add_connection(connection.client_port, server_inode);
  return true;
}

}  // namespace

struct LoopbackPeerMemo {
  std::mutex mutex;  // held over a whole check
  int pid = 0;
  Known known;
  std::optional<Diagnostics> diagnostics;  // opened once, anew after a failure
};

std::shared_ptr<LoopbackPeerMemo> new_loopback_peer_memo() { return std::make_shared<LoopbackPeerMemo>(); }

Result<bool> loopback_peer_is(int pid, const LoopbackConnection& connection, LoopbackPeerMemo* memo) {
  if (pid <= 0) return false;
  if (!memo) {
    Diagnostics diagnostics;
    if (auto opened = diagnostics.opened(); !opened) return fail(opened.error());
    return check(diagnostics, pid, connection, nullptr);
  }
  std::lock_guard lock(memo->mutex);
  if (memo->pid != pid) {
    memo->pid = pid;
    memo->known = Known{};
  }
  if (!memo->diagnostics) {
    memo->diagnostics.emplace();
    if (auto opened = memo->diagnostics->opened(); !opened) {
      memo->diagnostics.reset();
      return fail(opened.error());
    }
  }
  auto result = check(*memo->diagnostics, pid, connection, &memo->known);
  if (!result) memo->diagnostics.reset();
  return result;
}

}  // namespace zv::platform
