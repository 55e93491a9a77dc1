// The instance lock on Linux: flock on a file the user owns, in a folder only the user can enter.
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zv::platform {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<InstanceLock> InstanceLock::try_acquire(const std::filesystem::path& path) {
  struct stat dir {};
  const auto folder = path.parent_path();
  if (::stat(folder.c_str(), &dir) != 0) return fail(std::strerror(errno));
  // Another user must not be able to take or fake the lock.
  if (dir.st_uid != ::getuid() || (dir.st_mode & 022) != 0)
    return fail("lock folder is not private: " + folder.string());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("lock file is not the user's own: " + path.string());
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return InstanceLock();
    return fail(std::strerror(error));
  }
  return InstanceLock(fd);
}

}  // namespace zv::platform
