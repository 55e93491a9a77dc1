#include "support/syncthing/temp_folder.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace zv::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zv-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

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
