/*
 * Tests the check and install commands run against a headless app, whose pending-update slot in
 * AppState links the two. A check stores what it finds in that slot. Install takes the update out,
 * downloads and verifies it, starts the installer, then asks the app to exit. The headless app
 * records the installers it was asked to start and requests such as exit, so the tests can read
 * both.
 */
#include <gtest/gtest.h>

#include "commands/update_commands.hpp"
#include "creds/storage.hpp"
#include "platform/fake/credential_store.hpp"
#include "platform/fake/known_folders.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "updater/debian_package.hpp"
#include "updater/update_fixture.hpp"

namespace zv::commands {
namespace {

class UpdateCommands : public updater::test::UpdateFixture {
 protected:
  // Members are built in declaration order, and each of these takes the ones above it. app_ also
  // takes the fixture's settings_, so this order must stay.
  platform::FakeCredentialStore credentials_;
  platform::FakeKnownFolders folders_{folder_.path()};
  creds::Storage storage_{credentials_, folders_};
  AppState state_{creds::LocalConfig{}};
  shell::HeadlessApp app_{state_, storage_, settings_};

  std::optional<std::string> pending_version() {
    auto pending = state_.pending_update.copy();
    return pending ? std::optional(pending->version) : std::nullopt;
  }
  // A found update is shown as its JSON form with version and notes only. No update shows as null,
  // and a failure as its error prefixed with "error: ".
  std::string check_json() {
    auto found = check_for_update(app_, state_);
    return found ? to_json(*found) : "error: " + found.error();
  }
  const std::string package_ = updater::test::debian_package(folder_.path());
};

TEST_F(UpdateCommands, ACheckKeepsWhatItFoundUntilANewerFindReplacesIt) {
  serve_manifest(publish("0.3.1", "/a.deb", package_));
  EXPECT_EQ(check_json(), R"({"version":"0.3.1","notes":""})");
  EXPECT_EQ(pending_version(), "0.3.1");

  // A check never fetches this manifest's url. The v prefix is dropped in the stored version.
  serve_manifest(R"({"version":"v0.4.0","notes":"Plus rapide","url":"https://127.0.0.1/b.exe","signature":"c2ln"})");
  EXPECT_EQ(check_json(), R"({"version":"0.4.0","notes":"Plus rapide"})");
  EXPECT_EQ(pending_version(), "0.4.0");
  EXPECT_EQ(state_.pending_update.copy()->download_url, "https://127.0.0.1/b.exe");
}

TEST_F(UpdateCommands, NoUpdateOrAFailedCheckLeavesThePendingUpdate) {
  serve_manifest(publish("0.3.1", "/a.deb", package_));
  ASSERT_EQ(check_json(), R"({"version":"0.3.1","notes":""})");

  // A 204 gives no update, an older version gives no update, and a 503 fails. None of these clears
  // the slot.
  serve_manifest("", 204);
  EXPECT_EQ(check_json(), "null");
  EXPECT_EQ(pending_version(), "0.3.1");

  serve_manifest(R"({"version":"0.3.0","url":"https://u/p","signature":"s"})");
  EXPECT_EQ(check_json(), "null");
  EXPECT_EQ(pending_version(), "0.3.1");

  serve_manifest("oops", 503);
  EXPECT_EQ(check_json(), "error: Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(pending_version(), "0.3.1");
}

TEST_F(UpdateCommands, TheUpdatersSettingsAreCheckedFirst) {
  updater::Settings none = settings_;
  none.endpoints.clear();
  shell::HeadlessApp app(state_, storage_, none);
  auto found = check_for_update(app, state_);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "Updater does not have any endpoints set.");
  // The settings error comes before any request reaches the server.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateCommands, InstallWithoutAPendingUpdate) {
  auto installed = install_update(app_, state_);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "no_pending_update");
  EXPECT_TRUE(app_.requests().empty());
}

TEST_F(UpdateCommands, AVerifiedInstallerIsStartedAndTheAgentEnds) {
  serve_manifest(publish("0.4.0", "/a.deb", package_));
  ASSERT_EQ(check_json(), R"({"version":"0.4.0","notes":""})");
  ASSERT_TRUE(install_update(app_, state_).has_value());
  ASSERT_EQ(app_.installers().size(), 1u);
  EXPECT_EQ(updater::test::read_file(app_.installers()[0]), package_);
  // Exit with code 0 is requested only after the installer was started, and the slot is emptied.
  EXPECT_EQ(app_.requests(), std::vector<std::string>{"exit 0"});
  EXPECT_FALSE(state_.pending_update.copy().has_value());
}

TEST_F(UpdateCommands, AFailedInstallEmptiesTheSlotAndWritesNothing) {
  struct Case {
    const char* name;
    std::string manifest;
    const char* error;
  };
  // Both cases share /a.deb. The first points its url at /missing.deb, so the server answers 404.
  server_.set("/a.deb", {200, package_, "application/octet-stream"});
  const std::string signature_of_other = key_.signature("MZ other bytes");
  const Case cases[] = {
      {"404 download",
       R"({"version":"0.4.0","url":")" + server_.url("/missing.deb") + R"(","signature":")" + key_.signature(package_) +
           R"("})",
       "`Download request failed with status: 404 Not Found`"},
      {"signature over other bytes",
       R"({"version":"0.4.0","url":")" + server_.url("/a.deb") + R"(","signature":")" + signature_of_other + R"("})",
       "The signature verification failed"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.manifest);
    ASSERT_NE(check_json(), "null") << c.name;
    auto installed = install_update(app_, state_);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    // Each failure empties the slot, so a second install finds nothing, and leaves the temporary
    // folder empty.
    EXPECT_FALSE(state_.pending_update.copy().has_value()) << c.name;
    EXPECT_EQ(install_update(app_, state_).error(), "no_pending_update") << c.name;
    EXPECT_TRUE(temp_is_empty()) << c.name;
  }
  EXPECT_TRUE(app_.installers().empty());
  EXPECT_TRUE(app_.requests().empty());
}

TEST_F(UpdateCommands, AStartTheSystemRefusesIsAnsweredAndTheAgentKeepsRunning) {
  serve_manifest(publish("0.4.0", "/a.deb", package_));
  ASSERT_NE(check_json(), "null");
  // The scripted refusal's message comes back verbatim. The slot is still emptied, even though the
  // agent keeps running.
  app_.script_installer_failure("Access is denied. (os error 5)");
  auto installed = install_update(app_, state_);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "Access is denied. (os error 5)");
  EXPECT_TRUE(app_.requests().empty());  // no exit
  EXPECT_FALSE(state_.pending_update.copy().has_value());
}

}  // namespace
}  // namespace zv::commands
