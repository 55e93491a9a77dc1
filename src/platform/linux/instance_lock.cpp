// The instance lock on Linux: flock on a file the user owns, in a folder only the user can enter.
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/unique_fd.hpp"

namespace zv::platform {

InstanceLock::InstanceLock() = default;
InstanceLock::~InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&& other) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept = default;
InstanceLock::InstanceLock(std::unique_ptr<UniqueFd> fd) : fd_(std::move(fd)) {}

Result<InstanceLock> InstanceLock::try_acquire(const std::filesystem::path& path) {
  struct stat dir {};
  const auto folder = path.parent_path();
  if (::stat(folder.c_str(), &dir) != 0) return fail(std::strerror(errno));
  // Another user must not be able to take or fake the lock.
  if (dir.st_uid != ::getuid() || (dir.st_mode & 022) != 0)
    return fail("lock folder is not private: " + folder.string());
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode))
    return fail("lock file is not the user's own: " + path.string());
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) return InstanceLock();
    return fail(std::strerror(error));
  }
  return InstanceLock(std::make_unique<UniqueFd>(std::move(fd)));
}

}  // namespace zv::platform
