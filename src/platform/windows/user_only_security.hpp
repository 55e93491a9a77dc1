// Windows only: the security of an object that this user alone may open, as CreateDirectoryW and
// CreateFileW take it.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/windows/windows_api.hpp"

namespace zv::platform::windows {

// The user this process runs as, in the text form of a SID ("S-1-5-21-…").
Result<std::wstring> current_user_sid();

// Owner: the user. DACL: protected from what a parent folder passes down, and one entry: full
// control for the user, on the object and on every folder and file made inside it.
class UserOnlySecurity {
 public:
  static Result<UserOnlySecurity> make();
  ~UserOnlySecurity();
  UserOnlySecurity(UserOnlySecurity&& other) noexcept;
  UserOnlySecurity& operator=(UserOnlySecurity&&) = delete;
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;

  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
  // Points into this object: valid while it lives.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  explicit UserOnlySecurity(PSECURITY_DESCRIPTOR descriptor);
  PSECURITY_DESCRIPTOR descriptor_;  // allocated by the system, freed with LocalFree
  SECURITY_ATTRIBUTES attributes_;
};

}  // namespace zv::platform::windows
