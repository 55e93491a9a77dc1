// A file that this process has just created and alone writes, held open until it is closed or its
// owner goes. Only PrivateFolder makes one (platform/private_folder.hpp).
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace zv::platform {

class NewFile {
 public:
  struct Os;  // the OS handle; defined per OS
  struct OsDelete {
    void operator()(Os* os) const noexcept;  // per OS, where Os is complete
  };
  using OsPtr = std::unique_ptr<Os, OsDelete>;

  explicit NewFile(OsPtr os) : os_(std::move(os)) {}

  // Writes all of `bytes` at the end of what was written before; the system's message on failure.
  Result<void> write(std::string_view bytes);
  // Closes the file now, so that a late failure (a full disk seen at close) is reported. Writing
  // after it fails.
  Result<void> close();

 private:
  OsPtr os_;  // moves with the file; closed when the file goes
};

}  // namespace zv::platform
