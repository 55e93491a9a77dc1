// Syncthing across runs of the agent, with real Syncthings: whatever came before, a sign-in with
// the right password succeeds and leaves exactly one Syncthing on the agent's home, held by the
// agent and answering the stored key.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "commands/background.hpp"
#include "commands/harness.hpp"
#include "creds/config_file.hpp"
#include "http/client.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/syncthing/processes.hpp"
#include "support/syncthing/syncthing_home.hpp"
#include "support/syncthing/test_syncthing.hpp"
#include "../http/raw_server.hpp"

namespace zv::commands {
namespace {

using test::FakeService;
using test::Harness;
using test::Reply;
using test::Services;

// The sign-in arguments used throughout this file; each sign-in sends the same account, password
// and device name, so only the fake's replies and the run history vary between scenarios.
constexpr const char* ana = R"({"username":"ana","password":"pw","deviceName":"PC Ana"})";

// The status of GET /rest/system/status with `key`, or 0 when nothing answered.
int status_with_key(const syncthing::Settings& settings, const std::string& key) {
  http::Client client;
  http::Request request;
  request.url = settings.base + "/rest/system/status";
  request.headers = {{"X-API-Key", key}};
  // A send that reaches nothing yields an empty response, which is mapped to 0 so callers can
  // compare directly with 200.
  auto response = client.send(request);
  return response ? response->status : 0;
}

// Makes the service refuse the app-password request with 401 so the login fails. The rules are
// then reset, so a later sign-in in the same scenario gets the fake's default replies again.
void wrong_password(FakeService& service, Harness& h) {
  service.set_reply("GET", std::string(test::app_password_path), Reply{401, "", "text/plain"});
  EXPECT_EQ(h.answer("login", ana), "error: login_failed_401 Unauthorized");
  service.reset_rules();
}

void sign_in(Harness& h) {
  std::string reply = h.answer("login", ana);
  // ASSERT inside a void helper only returns from the helper, which is why callers check
  // HasFatalFailure afterwards; the reply text is printed only when enrollment did not happen.
  ASSERT_TRUE(h.state().local_config.copy().enrolled) << reply;
}

void start_while_enrolled(Harness& h) {
  h.new_run();
  // An empty string means the start-up launch succeeded; on failure it returns the error text, as
  // the address-in-use test shows.
  ASSERT_EQ(h.launch_at_start(), "");
  EXPECT_EQ(h.first_syncthings_of_home(), std::vector<int>{h.held_pid()}) << "the earlier run's Syncthing was stopped";
  // The launch returns once the process exists; it answers a little later.
  EXPECT_TRUE(test::eventually(
      [&] { return status_with_key(h.state().fixed.syncthing, h.state().local_config.copy().syncthing_api_key) == 200; },
      std::chrono::seconds(60)));
}

// One scenario played before the final sign-in. Its name labels the test instance through PrintTo
// and the name generator, so it must stay a valid gtest name.
struct Sequence {
  const char* name;
  std::function<void(FakeService&, Harness&)> before;
};

// gtest finds this by argument-dependent lookup and prints the scenario's name in failure messages
// instead of raw bytes.
void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

class AcrossRuns : public ::testing::TestWithParam<Sequence> {};

TEST_P(AcrossRuns, TheLastSignInSucceedsWithOneSyncthingOnTheHome) {
  FakeService service;
  state::FixedValues fixed;
  fixed.server_base = service.base_url();
  // A fresh free port for each instance keeps the scenarios from sharing a Syncthing address.
  fixed.syncthing = test::settings_for_port(test::free_port());
  fixed.heartbeat_pause = std::chrono::seconds(60);
  Harness h(Services::fake, fixed);

  GetParam().before(service, h);
  // A failed ASSERT inside the scenario's lambda only left the lambda; this check stops the test
  // before the final sign-in.
  if (HasFatalFailure()) return;
  sign_in(h);
  if (HasFatalFailure()) return;

  const int held = h.held_pid();
  ASSERT_GT(held, 0);
  EXPECT_EQ(h.first_syncthings_of_home(), std::vector<int>{held});
  EXPECT_EQ(status_with_key(fixed.syncthing, h.state().local_config.copy().syncthing_api_key), 200);
  // Together with the status check above, this ties the key on disk to the Syncthing that actually
  // answers.
  EXPECT_EQ(creds::load_config(h.storage()), h.state().local_config.copy()) << "what is stored is what runs";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, AcrossRuns,
    ::testing::Values(
        Sequence{"WrongPasswordThenANewRun",
                 [](FakeService& service, Harness& h) {
                   wrong_password(service, h);
                   EXPECT_EQ(h.held_pid(), 0);
                   // After the failed login, neither a held process nor any Syncthing of the home
                   // remains.
                   EXPECT_EQ(h.syncthings_of_home(), std::vector<int>{}) << "the failed sign-in stopped its Syncthing";
                   h.new_run();
                 }},
        Sequence{"WrongPasswordLeftRunningByAnEarlierBuildThenANewRun",
                 // As an agent without this mend left it: a Syncthing with a key nothing stored.
                 [](FakeService& service, Harness& h) {
                   wrong_password(service, h);
                   const std::string leftover_key = "KeyNobodyStored0123456789abcdefg";
                   // Starts a Syncthing with the given key directly, not through a sign-in; the
                   // result holds its pid, compared below, or an error text.
                   auto leftover = launch_sidecar(h.app(), leftover_key);
                   ASSERT_TRUE(leftover) << leftover.error();
                   // It holds the home and the address before the new run starts, as a leftover does.
                   ASSERT_TRUE(test::eventually(
                       [&] { return status_with_key(h.state().fixed.syncthing, leftover_key) == 200; },
                       std::chrono::seconds(60)))
                       << "the leftover Syncthing never answered its key";
                   h.new_run();
                   // A new run by itself leaves the leftover alone; dealing with it falls to the
                   // sign-in that follows.
                   EXPECT_EQ(h.syncthings_of_home(), std::vector<int>{*leftover});
                 }},
        Sequence{"SignInANewRunAndASignInAgain",
                 [](FakeService&, Harness& h) {
                   sign_in(h);
                   start_while_enrolled(h);
                 }},
        Sequence{"EnrolledAgentEndedWithoutAWordThenStarted",
                 // SIGKILL leaves its Syncthing as "Quitter" does; the stored key no longer opens
                 // it here, so it is ended rather than asked.
                 [](FakeService&, Harness& h) {
                   sign_in(h);
                   auto config = h.state().local_config.copy();
                   config.syncthing_api_key = "NotTheKeyOfTheRunningSyncthing00";
                   // Only the stored copy changes; the running Syncthing still uses the key it was
                   // started with.
                   ASSERT_TRUE(creds::save_config(h.storage(), config));
                   start_while_enrolled(h);
                 }},
        Sequence{"TwoOverlappingSignIns",
                 [](FakeService&, Harness& h) {
                   auto first = std::async(std::launch::async, [&] { return h.call("login", ana); });
                   auto second = std::async(std::launch::async, [&] { return h.call("login", ana); });
                   int succeeded = 0;
                   for (auto* call : {&first, &second}) {
                     auto outcome = call->get();
                     EXPECT_EQ(outcome.answers, 1);
                     // A call may be answered with an error; both calls overlap, so only one of
                     // them is required to win.
                     if (outcome.answer && *outcome.answer) ++succeeded;
                   }
                   EXPECT_GE(succeeded, 1);
                   // However the two logins interleaved, one Syncthing remains, and it is the one
                   // the harness holds.
                   EXPECT_EQ(h.first_syncthings_of_home(), std::vector<int>{h.held_pid()});
                   EXPECT_EQ(status_with_key(h.state().fixed.syncthing, h.state().local_config.copy().syncthing_api_key),
                             200);
                 }}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

TEST(AddressHeldByAnotherProgram, SignInAndStartUpNameTheAddress) {
  FakeService service;
  // Occupies the Syncthing port with a listener whose handler returns no reply for any request.
  auto listener = std::make_unique<http::testing::RawServer>([](const std::string&) { return std::nullopt; });
  state::FixedValues fixed;
  fixed.server_base = service.base_url();
  fixed.syncthing = test::settings_for_port(listener->port());
  fixed.syncthing.stop_limit = std::chrono::milliseconds(1000);
  fixed.heartbeat_pause = std::chrono::seconds(60);
  // The enrolled config makes start-up try to launch Syncthing, so both start-up and login meet
  // the taken address.
  Harness h(Services::fake, fixed, test::enrolled_config("StoredKey0123456789abcdefghijklm"));

  const std::string expected = "syncthing_address_in_use: " + fixed.syncthing.gui_address + " is held by another program";
  EXPECT_EQ(h.launch_at_start(), expected);
  EXPECT_EQ(h.answer("login", ana), "error: " + expected);
  EXPECT_EQ(h.held_pid(), 0);
  EXPECT_EQ(h.syncthings_of_home(), std::vector<int>{});
  // The address check refuses before the login contacts the service.
  EXPECT_TRUE(service.requests().empty()) << "nothing reached the service";

  // Freeing the port lets the same harness sign in afterwards, so the refusal leaves no state that
  // blocks a retry.
  listener.reset();
  sign_in(h);
  EXPECT_EQ(h.first_syncthings_of_home(), std::vector<int>{h.held_pid()});
}

}  // namespace
}  // namespace zv::commands
