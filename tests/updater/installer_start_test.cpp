// The Linux start of an installer: the desktop's default handler for the file, as the desktop's
// own configuration says. Each test gives this process its own XDG folders before GIO reads them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/installer.hpp"
#include "updater/signing.hpp"

namespace zv::platform {
namespace {
namespace fs = std::filesystem;

class InstallerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"data", "config"}) fs::create_directories(folder_.path() / dir);
    setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (folder_.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder_.path() / "config").c_str(), 1);
    installer_ = folder_.path() / "zirora-vavizez-setup.exe";
    updater::test::write_file(installer_, std::string("MZ\0\0 installer", 14));
  }

  updater::test::TempFolder folder_;
  fs::path installer_;
};

TEST_F(InstallerStart, TheDefaultHandlerReceivesTheInstaller) {
  fs::path marker = folder_.path() / "handed-over";
  fs::path handler = folder_.path() / "handler.sh";
  updater::test::write_file(handler, "#!/bin/sh\ncp \"$1\" '" + marker.string() + "'\n");
  fs::permissions(handler, fs::perms::owner_all);
  fs::create_directories(folder_.path() / "data" / "applications");
  updater::test::write_file(folder_.path() / "data" / "applications" / "zv-test-installer.desktop",
                            "[Desktop Entry]\nType=Application\nName=Test installer\nExec=" + handler.string() +
                                " %f\nMimeType=application/octet-stream;application/x-ms-dos-executable;\n");
  updater::test::write_file(folder_.path() / "config" / "mimeapps.list",
                            "[Default Applications]\napplication/octet-stream=zv-test-installer.desktop\n"
                            "application/x-ms-dos-executable=zv-test-installer.desktop\n");

  auto started = start_installer(installer_, InstallerKind::executable, {});
  ASSERT_TRUE(started.has_value()) << started.error();
  // The handler runs on its own; wait for it a bounded time.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(marker));
  EXPECT_EQ(updater::test::read_file(marker), updater::test::read_file(installer_));
}

TEST_F(InstallerStart, WithoutAHandlerTheSystemsRefusalIsGiven) {
  auto started = start_installer(installer_, InstallerKind::executable, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_FALSE(started.error().empty());
}

}  // namespace
}  // namespace zv::platform
