// A per-user lock file that marks the one running agent, so a second launch still finds it when
// there is no session bus.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.hpp"

namespace zv::platform {

class UniqueFd;

class InstanceLock {
 public:
  InstanceLock();
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock at `path` without waiting. An InstanceLock that does not hold it (held() false)
  // means another process does; an error means the file cannot be used at all (not ours,
  // a link, an unusable folder).
  static Result<InstanceLock> try_acquire(const std::filesystem::path& path);

  bool held() const { return fd_ != nullptr; }

 private:
  explicit InstanceLock(std::unique_ptr<UniqueFd> fd);
  std::unique_ptr<UniqueFd> fd_;  // the OS owner lives in the backend; none when not held
};

}  // namespace zv::platform
