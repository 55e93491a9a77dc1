/*
 * Sets HOME for the lifetime of a ScopedHome, then restores the earlier value or unsets HOME if
 * none existed.
 */
#include "support/syncthing/temp_folder.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace zv::test {

ScopedHome::ScopedHome(const std::filesystem::path& home) {
  if (const char* old = std::getenv("HOME")) {
    had_home_ = true;
    old_home_ = old;
  }
  setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (had_home_)
    setenv("HOME", old_home_.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace zv::test
