// The whole Linux update path: a check and "install_update" against the local HTTPS update
// server, a real Debian package, and the start through the test desktop's registered handler.
#include <gtest/gtest.h>

#include "commands/update_commands.hpp"
#include "creds/storage.hpp"
#include "platform/fake/credential_store.hpp"
#include "platform/fake/known_folders.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "updater/debian_package.hpp"
#include "updater/test_desktop.hpp"
#include "updater/update_fixture.hpp"

namespace zv::commands {
namespace {
namespace fs = std::filesystem;

// Members are built in declaration order, so credentials_ and folders_ exist before storage_, and
// state_ and storage_ exist before app_, which takes both.
class DebianInstall : public updater::test::UpdateFixture {
 protected:
  // Makes app_ start the downloaded installer through the system, which here is the test desktop's
  // registered handler.
  DebianInstall() { app_.use_system_installer_start(); }

  // A manifest of 0.4.0 whose "linux-x86_64" entry points at `path`, signed over `signed_bytes`.
  void publish_package(const std::string& served_bytes, const std::string& signed_bytes) {
    // The served bytes and the signed bytes are separate, so a test can serve one package while
    // the manifest's signature covers another.
    const std::string path = "/downloads/zirora-vavizez_0.4.0_amd64.deb";
    server_.set(path, {200, served_bytes, "application/vnd.debian.binary-package"});
    serve_manifest(R"({"version":"0.4.0","notes":"Paquet Debian","platforms":{"linux-x86_64":{"url":")" +
                   server_.url(path) + R"(","signature":")" + key_.signature(signed_bytes) + R"("}}})");
  }
  // Gives the update check as JSON, or its error after an error: prefix, so a failed check shows
  // its message in the comparison.
  std::string check_json() {
    auto found = check_for_update(app_, state_);
    return found ? to_json(*found) : "error: " + found.error();
  }

  platform::FakeCredentialStore credentials_;
  platform::FakeKnownFolders folders_{folder_.path()};
  creds::Storage storage_{credentials_, folders_};
  AppState state_{creds::LocalConfig{}};
  shell::HeadlessApp app_{state_, storage_, settings_};
  updater::test::TestDesktop desktop_{folder_.path() / "desktop"};
  // Built once per test. debian_package uses a fresh folder on each call, so later calls leave
  // these bytes untouched.
  const std::string package_ = updater::test::debian_package(folder_.path());
};

TEST_F(DebianInstall, ASignedDebianPackageReachesTheRegisteredHandlerWithItsExactBytes) {
  desktop_.register_debian_handler();
  publish_package(package_, package_);
  ASSERT_EQ(check_json(), R"({"version":"0.4.0","notes":"Paquet Debian"})");
  auto installed = install_update(app_, state_);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  // After the package is handed over, the only request made of the app is exit 0.
  EXPECT_EQ(app_.requests(), std::vector<std::string>{"exit 0"});

  auto received = desktop_.received();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->bytes, package_);
  EXPECT_EQ(received->path.extension(), ".deb");
  // The package was written into a folder directly under temp_ that only its owner can read, write
  // and enter.
  EXPECT_EQ(received->path.parent_path().parent_path(), temp_);
  EXPECT_EQ(fs::status(received->path.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(updater::test::read_file(received->path), package_);
}

TEST_F(DebianInstall, ATamperedDebianPackageIsRefusedWithNothingWritten) {
  desktop_.register_debian_handler();
  std::string changed = package_;
  // Flips the lowest bit of the middle byte, so the package differs by exactly one bit.
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
  struct Case {
    const char* name;
    std::string served;
  };
  // All three are refused because the signature always covers package_: a one-bit change, a copy
  // one byte short, and a valid package of another version.
  const Case cases[] = {
      {"one bit changed", changed},
      {"cut short", package_.substr(0, package_.size() - 1)},
      {"another Debian package", updater::test::debian_package(folder_.path(), "0.4.1")},
  };
  for (const auto& c : cases) {
    publish_package(c.served, package_);
    // The manifest itself is well formed, so the check still offers the update, and the refusal
    // comes only at install.
    ASSERT_NE(check_json(), "null") << c.name;
    auto installed = install_update(app_, state_);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), "The signature verification failed") << c.name;
    // Nothing from a refused download is left in the temporary folder.
    EXPECT_TRUE(temp_is_empty()) << c.name;
  }
  EXPECT_TRUE(app_.requests().empty());
  EXPECT_FALSE(desktop_.handler_ran());
}

// No handler, or one the system cannot start: the system's message is the answer, the agent does
// not end, and a new check finds the update again.
class DebianInstallRefused : public DebianInstall, public ::testing::WithParamInterface<bool> {};

// With true, the handler registered needs a terminal and terminals are hidden. With false, no
// handler is registered. Either way the system's message comes back unchanged, no exit is
// requested, the handler never runs and the update is still offered afterwards.
TEST_P(DebianInstallRefused, TheDebianStartsErrorIsAnsweredAndTheAgentKeepsRunning) {
  const bool handler_registered = GetParam();
  if (handler_registered) desktop_.register_debian_handler(updater::test::TestDesktop::Handler::needs_a_terminal);
  publish_package(package_, package_);
  ASSERT_NE(check_json(), "null");
  desktop_.hide_terminals();
  auto installed = install_update(app_, state_);
  ASSERT_FALSE(installed.has_value());
  if (handler_registered) {
    EXPECT_EQ(installed.error(), "Unable to find terminal required for application");
  } else {
    EXPECT_EQ(installed.error(), "No application is registered as handling this file");
  }
  EXPECT_TRUE(app_.requests().empty());  // no exit
  EXPECT_FALSE(desktop_.handler_ran());
  EXPECT_EQ(check_json(), R"({"version":"0.4.0","notes":"Paquet Debian"})");
}

INSTANTIATE_TEST_SUITE_P(NoHandlerOrRefusedStart, DebianInstallRefused, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "HandlerCannotStart" : "NoHandler"; });

}  // namespace
}  // namespace zv::commands
