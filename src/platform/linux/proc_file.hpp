// Linux only: a file of /proc read whole.
#pragma once

#include <optional>
#include <string>

namespace zv::platform {

// Nullopt when it cannot be opened or read: the file of a process that ends while it is read
// fails with ESRCH, which a file stream would throw as an exception.
std::optional<std::string> read_proc_file(const std::string& path);

}  // namespace zv::platform
