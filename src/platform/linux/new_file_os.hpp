// Linux only: what a NewFile holds, shared by the file writer and the folder that creates it.
#pragma once

#include "platform/linux/unique_fd.hpp"
#include "platform/new_file.hpp"

namespace zv::platform {

struct NewFile::Os {
  UniqueFd fd;
};

}  // namespace zv::platform
