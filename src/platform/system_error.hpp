// The system's error text as the agent passes it on: the system's message for the code, then
// " (os error N)". Linux: strerror's text; Windows: FormatMessageW's.
#pragma once

#include <string>
#include <system_error>

namespace zv::platform {

std::string system_error_text(int code);
// For an error_code from the standard library: a system-category code through the system's
// messages, any other category through its own message.
std::string system_error_text(const std::error_code& error);
// The calling thread's last error (errno; GetLastError on Windows).
std::string last_system_error_text();

}  // namespace zv::platform
