// Windows only: what a NewFile holds, shared by the file writer and the folder that creates it.
#pragma once

#include <utility>

#include "platform/new_file.hpp"
#include "platform/windows/windows_api.hpp"

namespace zv::platform {

struct NewFile::Os {
  explicit Os(HANDLE handle) : file(handle) {}
  ~Os() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  Os(const Os&) = delete;
  Os& operator=(const Os&) = delete;

  // Closes now, so that the system's verdict on the close is seen; false when it failed.
  bool close() { return CloseHandle(std::exchange(file, INVALID_HANDLE_VALUE)) != 0; }

  HANDLE file = INVALID_HANDLE_VALUE;
};

}  // namespace zv::platform
