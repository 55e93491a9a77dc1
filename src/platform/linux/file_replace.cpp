// Atomic replacement of a file on Linux: O_EXCL temporary beside the target, fsync, rename, then
// fsync of the folder so the rename itself is durable.
#include "platform/file_replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

#include "platform/system_error.hpp"

namespace zv::platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close is seen.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::string random_suffix() {
  std::random_device device;
  std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) | device();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i, value >>= 4) out.push_back(digits[value & 15]);
  return out;
}

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = folder / ("." + target.filename().string() + "." + random_suffix() + ".tmp");
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return fail(last_system_error_text());
  }
  if (raw < 0) return fail(last_system_error_text());
  Fd fd(raw);

  auto written = write_all(fd.get(), content);
  if (written && ::fsync(fd.get()) != 0) written = fail(last_system_error_text());
  if (written && fd.close() != 0) written = fail(last_system_error_text());
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(last_system_error_text());
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Best effort: the new name is in place whether or not the folder's metadata reaches the disk now.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zv::platform
