// Linux: the sockets come from the kernel's socket diagnostics (NETLINK_SOCK_DIAG), which give each
// one's inode and owner, and are matched against the descriptors in /proc/PID/fd. The connection is
// looked up by its addresses and the listeners are walked alone, so the cost does not grow with the
// machine's other connections (reading /proc/net/tcp does: milliseconds beside a few thousand).
// Most often the server has accepted the connection by the time it is asked about, and the one
// socket that then holds it is all that needs finding.
#include "platform/loopback_listener.hpp"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "platform/system_error.hpp"

namespace zv::platform {

namespace {

// How long a connection may wait in a listener's queue before the listeners decide instead.
constexpr std::chrono::milliseconds accept_wait{500};
constexpr std::chrono::microseconds accept_poll{100};

struct SocketFacts {
  std::uint32_t inode = 0;  // 0 while a connection waits in a listener's queue
  std::uint32_t uid = 0;
  std::uint8_t state = 0;
};

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// One netlink socket to the kernel's socket diagnostics, for the few requests of one check.
class Diagnostics {
 public:
  Diagnostics() : socket_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  Result<void> opened() const {
    if (!socket_) return fail(last_system_error_text());
    return {};
  }

  // `on_reply` sees every socket of the answer. ENOENT (no such socket, for a lookup) is no error:
  // nothing is reported.
  template <class OnReply>
  Result<void> ask(const inet_diag_req_v2& body, bool dump, OnReply on_reply) {
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    request.header.nlmsg_seq = ++sequence_;
    request.body = body;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket_.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
      return fail(last_system_error_text());
    }
    alignas(nlmsghdr) char buffer[32768];
    while (true) {
      ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(last_system_error_text());
      if (n == 0) return {};
      int left = static_cast<int>(n);
      for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
           message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_seq != sequence_) continue;
        if (message->nlmsg_type == NLMSG_DONE) return {};
        if (message->nlmsg_type == NLMSG_ERROR) {
          const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
          if (error->error == 0 || error->error == -ENOENT) return {};
          return fail(system_error_text(-error->error));
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        on_reply(*static_cast<const inet_diag_msg*>(NLMSG_DATA(message)));
      }
      // A lookup answers with one message and no end mark.
      if (!dump) return {};
    }
  }

 private:
  UniqueFd socket_;
  std::uint32_t sequence_ = 0;
};

using Words = std::array<std::uint32_t, 4>;  // an address as the kernel gives it, network order

const Words loopback4{htonl(INADDR_LOOPBACK), 0, 0, 0};
const Words mapped_loopback6{0, 0, htonl(0xFFFF), htonl(INADDR_LOOPBACK)};
const Words mapped_any6{0, 0, htonl(0xFFFF), 0};
const Words any{0, 0, 0, 0};

Words words_of(const __be32 (&address)[4]) { return {address[0], address[1], address[2], address[3]}; }

// A listener that a connection to 127.0.0.1 may reach.
bool takes_loopback(std::uint8_t family, const Words& local) {
  if (family == AF_INET) return local[0] == 0 || local[0] == loopback4[0];
  return local == any || local == mapped_loopback6 || local == mapped_any6;
}

// Every TCP socket that listens on `port` and could take a connection to 127.0.0.1.
Result<std::vector<SocketFacts>> listeners_on(Diagnostics& diagnostics, int port) {
  std::vector<SocketFacts> found;
  for (std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    inet_diag_req_v2 body{};
    body.sdiag_family = family;
    body.sdiag_protocol = IPPROTO_TCP;
    body.idiag_states = 1u << TCP_LISTEN;
    auto asked = diagnostics.ask(body, true, [&](const inet_diag_msg& message) {
      if (ntohs(message.id.idiag_sport) != port) return;
      if (!takes_loopback(message.idiag_family, words_of(message.id.idiag_src))) return;
      found.push_back({message.idiag_inode, message.idiag_uid, message.idiag_state});
    });
    // A kernel without IPv6 has no IPv6 listener either.
    if (!asked && family == AF_INET6) continue;
    if (!asked) return fail(asked.error());
  }
  return found;
}

// The server side of the connection 127.0.0.1:client_port -> 127.0.0.1:server_port, looked up by
// its addresses; the kernel answers with the listener while the handshake is not through, and
// with nothing once the connection is gone.
Result<std::optional<SocketFacts>> server_side_of(Diagnostics& diagnostics, const LoopbackConnection& connection) {
  for (std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
    inet_diag_req_v2 body{};
    body.sdiag_family = family;
    body.sdiag_protocol = IPPROTO_TCP;
    body.idiag_states = ~0u;
    body.id.idiag_sport = htons(static_cast<std::uint16_t>(connection.server_port));
    body.id.idiag_dport = htons(static_cast<std::uint16_t>(connection.client_port));
    const Words& address = family == AF_INET ? loopback4 : mapped_loopback6;
    std::memcpy(body.id.idiag_src, address.data(), sizeof body.id.idiag_src);
    std::memcpy(body.id.idiag_dst, address.data(), sizeof body.id.idiag_dst);
    body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::optional<SocketFacts> found;
    auto asked = diagnostics.ask(body, false, [&](const inet_diag_msg& message) {
      found = SocketFacts{message.idiag_inode, message.idiag_uid, message.idiag_state};
    });
    if (!asked && family == AF_INET6) continue;
    if (!asked) return fail(asked.error());
    if (found) return found;
  }
  return std::optional<SocketFacts>{};
}

// False when the process has ended, is another user's, or its descriptors may not be read.
Result<bool> holds_all(int pid, std::uint32_t self, std::vector<std::uint32_t> inodes) {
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
  if (::fstat(dir_fd, &info) != 0 || info.st_uid != self) return false;
  char target[64];
  constexpr std::string_view socket_prefix = "socket:[";
  while (!inodes.empty()) {
    errno = 0;
    const dirent* entry = ::readdir(raw);
    if (!entry) {
      // The process ended while its descriptors were read.
      if (errno != 0 && errno != ENOENT && errno != ESRCH) return fail(last_system_error_text());
      break;
    }
    if (entry->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(dir_fd, entry->d_name, target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;  // closed meanwhile, or no socket
    std::string_view link(target, static_cast<std::size_t>(n));
    if (!link.starts_with(socket_prefix) || !link.ends_with(']')) continue;
    link = link.substr(socket_prefix.size(), link.size() - socket_prefix.size() - 1);
    std::uint32_t inode = 0;
    auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), inode);
    if (ec != std::errc{} || end != link.data() + link.size()) continue;
    std::erase(inodes, inode);
  }
  return inodes.empty();
}

}  // namespace

Result<bool> loopback_peer_is(int pid, const LoopbackConnection& connection) {
  if (pid <= 0) return false;
  Diagnostics diagnostics;
  if (auto opened = diagnostics.opened(); !opened) return fail(opened.error());
  const std::uint32_t self = ::geteuid();

  // The socket that has accepted the connection is the whole answer: whoever holds it reads what
  // is written. Servers accept within microseconds, and nothing is read before they do anyway.
  if (connection.client_port > 0) {
    const auto deadline = std::chrono::steady_clock::now() + accept_wait;
    while (true) {
      auto server_side = server_side_of(diagnostics, connection);
      if (!server_side) return fail(server_side.error());
      if (!*server_side) return false;  // the connection is gone
      const SocketFacts& found = **server_side;
      if (found.state != TCP_LISTEN && found.inode != 0) {
        if (found.uid != self) return false;
        return holds_all(pid, self, {found.inode});
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(accept_poll);
    }
  }

  // Still in a listener's queue (or no connection named): it can only be in the queue of a
  // listener that could take it, so every such listener must be the process's.
  auto listeners = listeners_on(diagnostics, connection.server_port);
  if (!listeners) return fail(listeners.error());
  if (listeners->empty()) return false;
  std::vector<std::uint32_t> inodes;
  for (const SocketFacts& listener : *listeners) {
    // Another user's socket is no descriptor of a process of ours: no need to look.
    if (listener.uid != self) return false;
    inodes.push_back(listener.inode);
  }
  return holds_all(pid, self, std::move(inodes));
}

}  // namespace zv::platform
