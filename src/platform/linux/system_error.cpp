// The system's error text on Linux: strerror's message.
#include "platform/system_error.hpp"

#include <cerrno>
#include <cstring>

namespace zv::platform {

std::string system_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: returns the message, which may or may not live in buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

// On Linux the system and generic categories both carry errno values.
std::string system_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return system_error_text(error.value());
  }
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string last_system_error_text() { return system_error_text(errno); }

}  // namespace zv::platform
