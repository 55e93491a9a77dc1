/*
 * Reads the whole file with raw open and read in 4096-byte chunks, appending each chunk until read
 * returns 0; an interrupted read is retried, and any other open or read failure gives nullopt.
 */
#include "platform/linux/proc_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/unique_fd.hpp"

namespace zv::platform {

std::optional<std::string> read_proc_file(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace zv::platform
