// The new-file writer on Linux: write(2) on the descriptor that the exclusive create gave.
#include "platform/new_file.hpp"

#include <cerrno>

#include "platform/linux/new_file_os.hpp"
#include "platform/system_error.hpp"

namespace zv::platform {

// Defined here, where Os is a complete type, so that the OsPtr deleter can delete it.
void NewFile::OsDelete::operator()(Os* os) const noexcept { delete os; }

Result<void> NewFile::write(std::string_view bytes) {
  // With no Os, or with its descriptor already closed, this fails with EBADF's text and writes
  // nothing.
  if (!os_ || !os_->fd) return fail(system_error_text(EBADF));
  while (!bytes.empty()) {
    ssize_t n = ::write(os_->fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      // A signal before any byte was written is retried.
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    // A short write takes only a part. For example, with 10 bytes and 6 written, the loop goes on
    // with the last 4.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> NewFile::close() {
  if (!os_ || !os_->fd) return fail(system_error_text(EBADF));
  if (os_->fd.close() != 0) return fail(last_system_error_text());
  return {};
}

}  // namespace zv::platform
