// The user-only security descriptor, written in the system's descriptor language and converted by it.
#include "platform/windows/user_only_security.hpp"

#include <sddl.h>

#include <utility>
#include <vector>

namespace zv::platform::windows {

Result<std::wstring> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return fail(os_error_message(GetLastError()));
  ScopedHandle token(raw);
  DWORD size = 0;
  // Given no buffer, this call only reports the size of the TOKEN_USER record, which varies with
  // the SID. A size of zero means the query itself failed.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return fail(os_error_message(GetLastError()));
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return fail(os_error_message(GetLastError()));
  }
  wchar_t* text = nullptr;
  // The SID points into buffer, so it must be converted while buffer still lives.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return fail(os_error_message(GetLastError()));
  }
  std::wstring sid(text);
  // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is freed with LocalFree once
  // copied.
  LocalFree(text);
  return sid;
}

// The attributes point at the descriptor, and FALSE keeps handles opened with them from being
// inherited by child processes.
UserOnlySecurity::UserOnlySecurity(PSECURITY_DESCRIPTOR descriptor)
    : descriptor_(descriptor), attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE} {}

UserOnlySecurity::~UserOnlySecurity() {
  if (descriptor_) LocalFree(descriptor_);
}

// attributes_ is rebuilt, not copied, so it points at this object's descriptor. This relies on
// descriptor_ being declared before attributes_. other is left null, so its destructor frees
// nothing.
UserOnlySecurity::UserOnlySecurity(UserOnlySecurity&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, nullptr)),
      attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE} {}

Result<UserOnlySecurity> UserOnlySecurity::make() {
  auto sid = current_user_sid();
  if (!sid) return fail(sid.error());
  // "P": protected; "OICI": inherited by files and folders inside; "FA": full access.
  const std::wstring sddl = L"O:" + *sid + L"D:P(A;OICI;FA;;;" + *sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return fail(os_error_message(GetLastError()));
  }
  return UserOnlySecurity(descriptor);
}

}  // namespace zv::platform::windows
