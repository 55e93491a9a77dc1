// The system's error text on Windows: FormatMessageW's message.
#include "platform/system_error.hpp"

#include "platform/windows/windows_api.hpp"

namespace zv::platform {

std::string system_error_text(int code) { return windows::os_error_message(static_cast<DWORD>(code)); }

// libstdc++ on mingw reports some failures as Windows codes (system category) and others as errno
// values (generic category); an errno value given to FormatMessageW names an unrelated system error.
std::string system_error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) return system_error_text(error.value());
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string last_system_error_text() { return windows::os_error_message(GetLastError()); }

}  // namespace zv::platform
