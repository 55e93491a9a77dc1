// The new-file writer on Windows: WriteFile on the handle that CREATE_NEW gave.
#include "platform/new_file.hpp"

#include <algorithm>

#include "platform/windows/new_file_os.hpp"

namespace zv::platform {

void NewFile::OsDelete::operator()(Os* os) const noexcept { delete os; }

// WriteFile may write less than asked, so the loop advances by what it wrote. Each call is capped
// at 1 GiB to fit a DWORD; for example, 3 GiB takes at least three calls.
Result<void> NewFile::write(std::string_view bytes) {
  if (!os_ || os_->file == INVALID_HANDLE_VALUE) return fail(windows::os_error_message(ERROR_INVALID_HANDLE));
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(os_->file, bytes.data(), chunk, &written, nullptr)) {
      return fail(windows::os_error_message(GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> NewFile::close() {
  if (!os_ || os_->file == INVALID_HANDLE_VALUE) return fail(windows::os_error_message(ERROR_INVALID_HANDLE));
  // os_->close() clears the handle first, so a later write or close fails with
  // ERROR_INVALID_HANDLE even if this close failed.
  if (!os_->close()) return fail(windows::os_error_message(GetLastError()));
  return {};
}

}  // namespace zv::platform
