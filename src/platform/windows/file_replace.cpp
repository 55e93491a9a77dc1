// Atomic replacement of a file on Windows: a temporary beside the target, flushed, then moved over
// it with MoveFileExW (replace, write through).
#include "platform/file_replace.hpp"

#include "platform/windows/windows_api.hpp"

namespace zv::platform {

Result<void> replace_file(const std::filesystem::path& target, std::string_view content) {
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
