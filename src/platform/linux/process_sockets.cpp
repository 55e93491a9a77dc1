#include "platform/linux/process_sockets.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_error.hpp"

namespace zv::platform {

namespace {

struct DirCloser {
  void operator()(DIR* entries) const { ::closedir(entries); }
};

// The inode of a link such as "socket:[1234]"; nothing for any other.
std::optional<std::uint32_t> socket_inode(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
  link = link.substr(prefix.size(), link.size() - prefix.size() - 1);
  std::uint32_t inode = 0;
  auto [end, error] = std::from_chars(link.data(), link.data() + link.size(), inode);
  if (error != std::errc{} || end != link.data() + link.size()) return std::nullopt;
  return inode;
}

}  // namespace

Result<bool> holds_socket(int pid, std::uint32_t inode, std::chrono::steady_clock::time_point deadline) {
  std::unique_ptr<DIR, DirCloser> entries(::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()));
  if (!entries) {
    if (errno == ENOENT || errno == EACCES || errno == ESRCH) return false;
    return fail(last_system_error_text());
  }
  const int folder = ::dirfd(entries.get());
  // The folder belongs to the process's user.
  struct stat info {};
  if (::fstat(folder, &info) != 0 || info.st_uid != ::geteuid()) return false;
  char target[64];
  while (true) {
    // A link takes microseconds to read, the clock nanoseconds.
    if (std::chrono::steady_clock::now() >= deadline) return fail(peer_check_overrun);
    errno = 0;
    const dirent* entry = ::readdir(entries.get());
    if (!entry) {
      // The process ended while its descriptors were read.
      if (errno != 0 && errno != ENOENT && errno != ESRCH) return fail(last_system_error_text());
      return false;
    }
    if (entry->d_name[0] == '.') continue;
    const ssize_t size = ::readlinkat(folder, entry->d_name, target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) continue;  // closed meanwhile, or no socket
    if (socket_inode({target, static_cast<std::size_t>(size)}) == inode) return true;
  }
}

}  // namespace zv::platform
