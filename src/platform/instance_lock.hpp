// A per-user lock file that marks the one running agent, so a second launch still finds it when
// there is no session bus.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace zv::platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock at `path` without waiting. An InstanceLock that does not hold it (held() false)
  // means another process does; an error means the file cannot be used at all (not ours,
  // a link, an unusable folder).
  static Result<InstanceLock> try_acquire(const std::filesystem::path& path);

  bool held() const { return fd_ >= 0; }

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zv::platform
