// The Linux start of an installer: the desktop's default handler for Debian packages, as the
// desktop's own configuration says. Each test runs in its own process with its own XDG folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/installer.hpp"
#include "updater/debian_package.hpp"
#include "updater/signing.hpp"
#include "updater/test_desktop.hpp"

namespace zv::platform {
namespace {
namespace fs = std::filesystem;

class DebianInstallerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name that says nothing of its type: the handler is chosen by the Debian type alone.
    package_ = folder_.path() / "zirora-vavizez-setup.deb";
    updater::test::write_file(package_, updater::test::debian_package(folder_.path()));
  }

  updater::test::TempFolder folder_;
  updater::test::TestDesktop desktop_{folder_.path() / "desktop"};
  fs::path package_;
};

TEST_F(DebianInstallerStart, TheDefaultDebianHandlerReceivesThePackage) {
  desktop_.register_debian_handler();
  auto started = start_installer(package_, InstallerKind::deb, {});
  ASSERT_TRUE(started.has_value()) << started.error();
  auto received = desktop_.received();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->path, package_);
  EXPECT_EQ(received->bytes, updater::test::read_file(package_));
}

TEST_F(DebianInstallerStart, WithoutADebianHandlerTheSystemsMessageIsGiven) {
  auto started = start_installer(package_, InstallerKind::deb, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No application is registered as handling this file");
}

TEST_F(DebianInstallerStart, ADebianHandlerTheSystemCannotStartGivesTheSystemsMessage) {
  desktop_.register_debian_handler(updater::test::TestDesktop::Handler::needs_a_terminal);
  desktop_.hide_terminals();
  auto started = start_installer(package_, InstallerKind::deb, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "Unable to find terminal required for application");
  EXPECT_FALSE(desktop_.handler_ran());
}

}  // namespace
}  // namespace zv::platform
