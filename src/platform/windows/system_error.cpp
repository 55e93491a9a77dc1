// The system's error text on Windows: FormatMessageW's message.
#include "platform/system_error.hpp"

#include "platform/windows/windows_api.hpp"

namespace zv::platform {

std::string system_error_text(int code) { return windows::os_error_message(static_cast<DWORD>(code)); }

std::string system_error_text(const std::error_code& error) { return system_error_text(error.value()); }

std::string last_system_error_text() { return windows::os_error_message(GetLastError()); }

}  // namespace zv::platform
