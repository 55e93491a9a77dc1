// Atomic replacement of a file on Windows: a temporary beside the target, flushed, then moved over
// it with MoveFileExW (replace, write through). Temporaries that a killed process left are swept
// at the next replacement.
#include "platform/file_replace.hpp"

#include <string>
#include <system_error>

#include "platform/windows/windows_api.hpp"

namespace zv::platform {

namespace {

// "config.json.tmp-PID-TID": the owner's process id tells a killed process's temporary from one
// that a live process is about to move.
std::wstring temp_marker(const std::filesystem::path& target) { return target.filename().wstring() + L".tmp-"; }

bool process_is_gone(DWORD pid) {
  windows::ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

bool is_stale(const std::wstring& name, const std::wstring& marker) {
  if (!name.starts_with(marker)) return false;
  const std::wstring rest = name.substr(marker.size());
  const auto dash = rest.find(L'-');
  if (dash == 0 || dash == std::wstring::npos || dash > 9) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < L'0' || rest[i] > L'9')) return false;
  }
  const DWORD pid = static_cast<DWORD>(std::stoul(rest.substr(0, dash)));
  return pid != GetCurrentProcessId() && process_is_gone(pid);
}

// Best effort: a temporary that cannot be removed now is tried again at the next save.
void sweep_stale_temporaries(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  const std::wstring marker = temp_marker(target);
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (is_stale(it->path().filename().wstring(), marker)) DeleteFileW(it->path().c_str());
  }
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::string_view content) {
  sweep_stale_temporaries(target);
  std::filesystem::path temp = target;
  temp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetCurrentThreadId());
  {
    windows::ScopedHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(windows::os_error_message(GetLastError()));
    std::string_view rest = content;
    while (!rest.empty()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
      if (!WriteFile(file.get(), rest.data(), chunk, &written, nullptr)) {
        DWORD code = GetLastError();
        file.reset();
        DeleteFileW(temp.c_str());
        return fail(windows::os_error_message(code));
      }
      rest.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) {
      DWORD code = GetLastError();
      file.reset();
      DeleteFileW(temp.c_str());
      return fail(windows::os_error_message(code));
    }
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    return fail(windows::os_error_message(code));
  }
  return {};
}

}  // namespace zv::platform
