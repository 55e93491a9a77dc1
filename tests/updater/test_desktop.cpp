#include "updater/test_desktop.hpp"

#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "updater/signing.hpp"

namespace zv::updater::test {
namespace fs = std::filesystem;

TestDesktop::TestDesktop(const fs::path& folder) : folder_(folder) {
  for (const char* dir : {"data", "config"}) fs::create_directories(folder_ / dir);
  // The system's own folders are left out, so no handler of this machine answers.
  setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (folder_ / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (folder_ / "config").c_str(), 1);
}

TestDesktop::~TestDesktop() {
  if (saved_path_) setenv("PATH", saved_path_->c_str(), 1);
}

void TestDesktop::hide_terminals() {
  const char* path = getenv("PATH");
  saved_path_ = path ? path : "";
  fs::create_directories(folder_ / "empty-path");
  setenv("PATH", (folder_ / "empty-path").c_str(), 1);
}

void TestDesktop::register_debian_handler(Handler handler) {
  fs::path program = folder_ / "record-package.sh";
  // Written under other names first, so a reader never sees half a record.
  write_file(program, "#!/bin/sh\ncd '" + folder_.string() +
                          "' || exit 1\nprintf '%s' \"$1\" > given.part && cp \"$1\" copy.part && "
                          "mv copy.part copy && mv given.part given\n");
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directories(folder_ / "data" / "applications");
  // A D-Bus handler's entry is named after its bus name.
  std::string id = handler == Handler::over_dbus ? dbus_handler_name : "zv-test-package-installer";
  write_file(folder_ / "data" / "applications" / (id + ".desktop"),
             "[Desktop Entry]\nType=Application\nName=Test package installer\nExec=" + program.string() +
                 " %f\nMimeType=application/vnd.debian.binary-package;\n" +
                 (handler == Handler::needs_a_terminal ? "Terminal=true\n" : "") +
                 (handler == Handler::over_dbus ? "DBusActivatable=true\n" : ""));
  // As a package's installation does it: GIO finds handlers by type through this cache.
  if (!run("update-desktop-database '" + (folder_ / "data" / "applications").string() + "'")) {
    throw std::runtime_error("update-desktop-database failed");
  }
}

std::optional<TestDesktop::Received> TestDesktop::received() const {
  for (int i = 0; i < 1000 && !fs::exists(folder_ / "given"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!fs::exists(folder_ / "given")) return std::nullopt;
  return Received{read_file(folder_ / "given"), read_file(folder_ / "copy")};
}

bool TestDesktop::handler_ran() const { return fs::exists(folder_ / "given"); }

}  // namespace zv::updater::test
