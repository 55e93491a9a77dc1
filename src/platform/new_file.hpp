// A file that this process has just created and alone writes, held open until it is closed or its
// owner goes. Only PrivateFolder makes one (platform/private_folder.hpp).
#pragma once

#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace zv::platform {

class NewFile {
 public:
  struct Os;  // the OS handle; defined per OS
  explicit NewFile(std::unique_ptr<Os> os);
  ~NewFile();
  NewFile(NewFile&&) noexcept;
  NewFile& operator=(NewFile&&) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Writes all of `bytes` at the end of what was written before; the system's message on failure.
  Result<void> write(std::string_view bytes);
  // Closes the file now, so that a late failure (a full disk seen at close) is reported. Writing
  // after it fails.
  Result<void> close();

 private:
  std::unique_ptr<Os> os_;
};

}  // namespace zv::platform
