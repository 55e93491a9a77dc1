// Linux: the sockets of /proc/net/tcp and /proc/net/tcp6 by their inode, matched against the
// descriptors in /proc/PID/fd.
#include "platform/loopback_listener.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "platform/system_error.hpp"

namespace zv::platform {

namespace {

// The kernel's numbers for the socket states in the "st" column.
constexpr unsigned state_listen = 0x0A;

// An address as the table writes it: each 32-bit word in the machine's own order of the bytes
// that travel in network order, so it compares with htonl() of the value.
using Address = std::array<std::uint32_t, 4>;  // IPv4 uses the first word only

struct Row {
  Address local{};
  int local_port = 0;
  Address remote{};
  int remote_port = 0;
  unsigned state = 0;
  unsigned long inode = 0;  // 0 while the connection waits in a listener's queue
  bool v6 = false;
};

Result<std::string> read_all(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_system_error_text());
  std::string text;
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_system_error_text());
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

bool hex_word(std::string_view text, std::uint32_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc{} && end == text.data() + text.size();
}

// "0100007F:1F90" (IPv4) or 32 hex digits, a colon and the port (IPv6).
bool parse_endpoint(std::string_view text, bool v6, Address& address, int& port) {
  const std::size_t digits = v6 ? 32 : 8;
  if (text.size() != digits + 5 || text[digits] != ':') return false;
  for (std::size_t word = 0; word < digits / 8; ++word) {
    if (!hex_word(text.substr(word * 8, 8), address[word])) return false;
  }
  std::uint32_t value = 0;
  if (!hex_word(text.substr(digits + 1), value)) return false;
  port = static_cast<int>(value);
  return true;
}

// Splits at blanks; the table pads its columns.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) break;
    std::size_t end = line.find(' ', at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// The rows on `port`, on either side; the header and lines that do not parse are skipped.
void rows_on_port(std::string_view table, bool v6, int port, std::vector<Row>& rows) {
  std::size_t start = table.find('\n');  // after the header
  while (start != std::string_view::npos && start < table.size()) {
    std::size_t end = table.find('\n', start + 1);
    std::string_view line = table.substr(start + 1, (end == std::string_view::npos ? table.size() : end) - start - 1);
    start = end;
    auto fields = fields_of(line);
    // sl, local, remote, st, queues, timer, retransmits, uid, timeout, inode
    if (fields.size() < 10) continue;
    Row row;
    row.v6 = v6;
    std::uint32_t state = 0;
    if (!parse_endpoint(fields[1], v6, row.local, row.local_port) ||
        !parse_endpoint(fields[2], v6, row.remote, row.remote_port) || !hex_word(fields[3], state)) {
      continue;
    }
    if (row.local_port != port && row.remote_port != port) continue;
    row.state = state;
    auto [end_inode, ec] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), row.inode);
    if (ec != std::errc{}) continue;
    rows.push_back(row);
  }
}

const Address any4{0, 0, 0, 0};
const Address loopback4{htonl(INADDR_LOOPBACK), 0, 0, 0};
const Address any6{0, 0, 0, 0};
const Address mapped_loopback6{0, 0, htonl(0xFFFF), htonl(INADDR_LOOPBACK)};
const Address mapped_any6{0, 0, htonl(0xFFFF), 0};

bool is_loopback(const Row& row, const Address& address) {
  return row.v6 ? address == mapped_loopback6 : address == loopback4;
}

// A listener that a connection to 127.0.0.1 may reach.
bool takes_loopback(const Row& row) {
  if (row.v6) return row.local == any6 || row.local == mapped_loopback6 || row.local == mapped_any6;
  return row.local == any4 || row.local == loopback4;
}

// False when the process has ended, is another user's, or its descriptors may not be read.
Result<bool> holds_all(int pid, std::vector<unsigned long> inodes) {
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return false;
  DIR* raw = ::opendir((dir + "/fd").c_str());
  if (!raw) return errno == ENOENT || errno == EACCES || errno == ESRCH ? Result<bool>(false) : fail(last_system_error_text());
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> entries(raw);
  const int dir_fd = ::dirfd(raw);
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
    unsigned long inode = 0;
    auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), inode);
    if (ec != std::errc{} || end != link.data() + link.size()) continue;
    std::erase(inodes, inode);
  }
  return inodes.empty();
}

}  // namespace

Result<bool> loopback_peer_is(int pid, const LoopbackConnection& connection) {
  if (pid <= 0) return false;
  std::vector<Row> rows;
  for (bool v6 : {false, true}) {
    auto table = read_all(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!table) {
      // A kernel without IPv6 has no tcp6 table, and then no IPv6 listener either.
      if (v6) continue;
      return fail(table.error());
    }
    rows_on_port(*table, v6, connection.server_port, rows);
  }

  std::vector<unsigned long> must_hold;
  for (const Row& row : rows) {
    if (row.state == state_listen && row.local_port == connection.server_port && takes_loopback(row)) {
      must_hold.push_back(row.inode);
    }
  }
  if (must_hold.empty()) return false;
  for (const Row& row : rows) {
    // The server side of this very connection, once a process has accepted it.
    if (row.state != state_listen && row.inode != 0 && row.local_port == connection.server_port &&
        row.remote_port == connection.client_port && is_loopback(row, row.local) && is_loopback(row, row.remote)) {
      must_hold.push_back(row.inode);
    }
  }
  return holds_all(pid, std::move(must_hold));
}

}  // namespace zv::platform
