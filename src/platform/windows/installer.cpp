/*
 * Starts an updater on Windows. The deb format is refused. windows_installer_launch builds the
 * program and its parameter string from the installer path in UTF-8, the kind, the agent arguments
 * and the system root. Both are converted to UTF-16 and launched with the shell's open verb.
 */
#include "platform/installer.hpp"

#include "platform/windows/windows_api.hpp"

#include <shellapi.h>

namespace zv::platform {

namespace {

std::optional<std::string> system_root() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"SYSTEMROOT", buffer, MAX_PATH);
  // Zero means the variable is unset or could not be read. A value of MAX_PATH or more is the size
  // the buffer would need, so in both cases nothing usable is returned.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return windows::to_utf8(std::wstring_view(buffer, length));
}

}  // namespace

Result<void> start_installer(const std::filesystem::path& installer, InstallerKind kind,
                             const std::vector<std::string>& agent_args) {
  if (kind == InstallerKind::deb) return fail("invalid updater binary format");
  InstallerLaunch launch =
      windows_installer_launch(windows::to_utf8(installer.wstring()), kind, agent_args, system_root());
  std::wstring program = windows::to_wide(launch.program);
  std::wstring parameters = windows::to_wide(launch.parameters);
  HINSTANCE result =
      ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW);
  // ShellExecuteW reports success with a value above 32.
  if (reinterpret_cast<INT_PTR>(result) <= 32) return fail(windows::os_error_message(GetLastError()));
  return {};
}

}  // namespace zv::platform
