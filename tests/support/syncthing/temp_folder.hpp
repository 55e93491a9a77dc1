// A temporary folder for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

#include "support/session/temp_dir.hpp"

namespace zv::test {

using TempFolder = TempDir;

// Points HOME at `home` for the test process and its children; puts the old value back when dropped.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home);
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

 private:
  bool had_home_ = false;
  std::string old_home_;
};

}  // namespace zv::test
