// Windows: the shell's default handler for a path or a link.
#include "platform/opener.hpp"

#include "platform/windows/windows_api.hpp"

#include <shellapi.h>

namespace zv::platform {

namespace {

bool shell_execute(const wchar_t* verb, const std::wstring& target) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOW;
  return ShellExecuteExW(&info) != FALSE;
}

}  // namespace

Result<void> open_with_default_handler(const std::string& path) {
  std::wstring target = windows::to_wide(path);
  DWORD attributes = GetFileAttributesW(target.c_str());
  bool is_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  // A folder is shown in the file manager; "explore" is the fallback when "open" is refused.
  if (shell_execute(nullptr, target)) return {};
  DWORD code = GetLastError();
  if (is_folder && shell_execute(L"explore", target)) return {};
  return fail(windows::os_error_message(code));
}

Result<void> open_link(const std::string& uri) {
  if (shell_execute(nullptr, windows::to_wide(uri))) return {};
  return fail(windows::os_error_message(GetLastError()));
}

}  // namespace zv::platform
