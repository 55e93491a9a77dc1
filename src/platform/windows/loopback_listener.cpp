// Windows: the owning process id of each TCP row (GetExtendedTcpTable, IPv4 and IPv6), for the
// listeners of a loopback port and the server side of one connection.
#include "platform/loopback_listener.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/windows_api.hpp"

#include <iphlpapi.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace zv::platform {

namespace {

// One row of either table, with ports in host order.
struct TcpRow {
  DWORD state = 0;
  bool local_takes_loopback = false;  // 127.0.0.1 or a wildcard: a connection to 127.0.0.1 may land here
  bool local_is_loopback = false;     // 127.0.0.1 (IPv4, or mapped into IPv6)
  bool remote_is_loopback = false;
  int local_port = 0;
  int remote_port = 0;
  DWORD pid = 0;
};

int host_port(DWORD network_order) { return ntohs(static_cast<u_short>(network_order)); }

bool is_ipv4_loopback(DWORD network_order) { return network_order == htonl(INADDR_LOOPBACK); }

using Ipv6Address = std::array<UCHAR, 16>;
constexpr Ipv6Address ipv6_wildcard{};
constexpr Ipv6Address ipv6_mapped_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};

bool ipv6_equals(const UCHAR (&address)[16], const Ipv6Address& wanted) {
  return std::equal(std::begin(address), std::end(address), wanted.begin());
}

// The whole table of one address family; its size can change between the size query and the
// read, so the buffer grows until it fits.
Result<std::vector<std::byte>> read_table(ULONG family) {
  std::vector<std::byte> buffer;
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD code = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                           TCP_TABLE_OWNER_PID_ALL, 0);
    if (code == NO_ERROR) return buffer;
    if (code != ERROR_INSUFFICIENT_BUFFER) return fail(windows::os_error_message(code));
    // Room for rows that appear before the next call.
    buffer.resize(size + 16 * sizeof(MIB_TCP6ROW_OWNER_PID));
  }
  return fail(windows::os_error_message(ERROR_INSUFFICIENT_BUFFER));
}

TcpRow to_row(const MIB_TCPROW_OWNER_PID& entry) {
  return {.state = entry.dwState,
          .local_takes_loopback = is_ipv4_loopback(entry.dwLocalAddr) || entry.dwLocalAddr == INADDR_ANY,
          .local_is_loopback = is_ipv4_loopback(entry.dwLocalAddr),
          .remote_is_loopback = is_ipv4_loopback(entry.dwRemoteAddr),
          .local_port = host_port(entry.dwLocalPort),
          .remote_port = host_port(entry.dwRemotePort),
          .pid = entry.dwOwningPid};
}

// A dual-stack socket on :: takes IPv4 connections too; they show here as ::ffff:127.0.0.1.
TcpRow to_row(const MIB_TCP6ROW_OWNER_PID& entry) {
  const bool local_loopback = ipv6_equals(entry.ucLocalAddr, ipv6_mapped_loopback);
  return {.state = entry.dwState,
          .local_takes_loopback = local_loopback || ipv6_equals(entry.ucLocalAddr, ipv6_wildcard),
          .local_is_loopback = local_loopback,
          .remote_is_loopback = ipv6_equals(entry.ucRemoteAddr, ipv6_mapped_loopback),
          .local_port = host_port(entry.dwLocalPort),
          .remote_port = host_port(entry.dwRemotePort),
          .pid = entry.dwOwningPid};
}

// Table: MIB_TCPTABLE_OWNER_PID (AF_INET) or MIB_TCP6TABLE_OWNER_PID (AF_INET6).
template <class Table>
Result<void> append_rows(ULONG family, std::vector<TcpRow>& rows) {
  auto buffer = read_table(family);
  if (!buffer) return fail(buffer.error());
  const auto* table = reinterpret_cast<const Table*>(buffer->data());
  const auto* entries = table->table;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) rows.push_back(to_row(entries[i]));
  return {};
}

bool still_runs(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

// A token's user and room for the largest SID.
struct TokenUserRecord {
  TOKEN_USER user;
  BYTE sid[SECURITY_MAX_SID_SIZE];
};

bool read_token_user(HANDLE process, TokenUserRecord& record) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return false;
  windows::ScopedHandle token(raw);
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenUser, &record, sizeof record, &size) != FALSE;
}

bool runs_as_this_user(HANDLE process) {
  TokenUserRecord own{}, other{};
  return read_token_user(GetCurrentProcess(), own) && read_token_user(process, other) &&
         EqualSid(own.user.User.Sid, other.user.User.Sid) != FALSE;
}

}  // namespace

// The tables name each row's process, so there is nothing worth keeping between checks.
struct LoopbackPeerMemo {};

std::shared_ptr<LoopbackPeerMemo> new_loopback_peer_memo() { return std::make_shared<LoopbackPeerMemo>(); }

Result<bool> loopback_peer_is(int pid, const LoopbackConnection& connection, LoopbackPeerMemo*) {
  if (pid <= 0 || connection.client_port <= 0) return false;
  // The open handle keeps the pid from passing to another process while the tables are read.
  windows::ScopedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process || !still_runs(process.get()) || !runs_as_this_user(process.get())) return false;

  std::vector<TcpRow> rows;
  if (auto read = append_rows<MIB_TCPTABLE_OWNER_PID>(AF_INET, rows); !read) return fail(read.error());
  if (auto read = append_rows<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, rows); !read) return fail(read.error());

  const auto owner = static_cast<DWORD>(pid);
  bool listener_found = false;
  for (const auto& row : rows) {
    if (row.local_port != connection.server_port) continue;
    if (row.state == MIB_TCP_STATE_LISTEN) {
      if (!row.local_takes_loopback) continue;
      if (row.pid != owner) return false;
      listener_found = true;
    } else if (row.local_is_loopback && row.remote_is_loopback && row.remote_port == connection.client_port) {
      // The server side of this connection. A row of no process (pid 0: an earlier connection of
      // the same ports waiting out its time, or one not accepted yet) reaches only whoever
      // accepts it, and that is the holder of a listener checked here.
      if (row.pid != 0 && row.pid != owner) return false;
    }
  }
  return listener_found && still_runs(process.get());
}

}  // namespace zv::platform
