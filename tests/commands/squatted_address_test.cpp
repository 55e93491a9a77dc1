// Syncthing's address taken by another program before the agent's child could bind it (as another
// local user would: bound before, listening once the child shows in /proc): the sign-in, the
// start-up launch and every command get the address's text, and the program gets no key. And
// "disconnect" during a start-up launch that is still waiting leaves no Syncthing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands/harness.hpp"
#include "creds/agent_token.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/syncthing/foreign_listener.hpp"
#include "support/syncthing/syncthing_home.hpp"
#include "support/syncthing/test_syncthing.hpp"

namespace zv::commands {
namespace {

using namespace std::chrono_literals;
using test::FakeService;
using test::ForeignListener;
using test::Harness;
using test::Services;

constexpr const char* ana = R"({"username":"ana","password":"pw","deviceName":"PC Ana"})";

class SquattedAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = test::free_port();
    fixed_.server_base = service_.base_url();
    fixed_.syncthing = test::settings_for_port(port_);
    fixed_.syncthing.stop_limit = 2s;
    fixed_.heartbeat_pause = 60s;
  }

  // Another user's program where one can exist, else one of this user: either way not the child.
  std::unique_ptr<ForeignListener> squat(const Harness& h) {
    auto squatter = ForeignListener::start({.port = port_,
                                            .as_other_user = test::other_user_available(),
                                            .listen_once_seen = (h.config_dir() / "syncthing").string()});
    if (!squatter) ADD_FAILURE() << squatter.error();
    return squatter ? std::move(*squatter) : nullptr;
  }

  std::string refused() const {
    return "error: syncthing_address_in_use: " + fixed_.syncthing.gui_address + " is held by another program";
  }

  FakeService service_;
  int port_ = 0;
  state::FixedValues fixed_;
};

TEST_F(SquattedAddress, ASignInEnrollsNothingAndSendsTheProgramNoKey) {
  Harness h(Services::fake, fixed_);
  auto squatter = squat(h);
  ASSERT_TRUE(squatter);
  EXPECT_EQ(h.answer("login", ana), refused());
  EXPECT_TRUE(service_.requests().empty()) << "no device id of the program's reached the service";
  EXPECT_EQ(h.held_pid(), 0) << "the sign-in stopped its child";
  EXPECT_FALSE(h.state().local_config.copy().enrolled);
  EXPECT_TRUE(test::eventually([&] { return squatter->connections() >= 1; }, 10s));
  EXPECT_EQ(squatter->received(), "");
}

TEST_F(SquattedAddress, AnEnrolledStartShowsTheTextOnEveryCallAndSendsTheProgramNoKey) {
  auto config = test::enrolled_config("StoredKey0123456789abcdefghijklm");
  config.sync_folder_path = "/data/Sync";
  Harness h(Services::fake, fixed_, config);
  ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
  auto squatter = squat(h);
  ASSERT_TRUE(squatter);
  // The address looked free (bound, not listening), so the child was started; it could not bind.
  EXPECT_EQ(h.launch_at_start(), "");
  ASSERT_TRUE(squatter->wait_listening(30s));
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(h.answer("get_sync_status"), refused()) << poll;
  EXPECT_EQ(h.answer("force_rescan"), refused());
  EXPECT_EQ(h.answer("report_issue", R"({"message":"m"})"), "null") << "sent without Syncthing's values";
  EXPECT_TRUE(test::eventually([&] { return squatter->connections() >= 5; }, 10s)) << squatter->connections();
  EXPECT_EQ(squatter->received(), "");
}

// The launch waits for the address to be free (an earlier Syncthing that ends slowly, played here
// by a listener); "disconnect" comes meanwhile.
TEST_F(SquattedAddress, ADisconnectDuringAWaitingStartUpLaunchLeavesNoSyncthing) {
  fixed_.syncthing.stop_limit = 20s;
  Harness h(Services::fake, fixed_, test::enrolled_config("StoredKey0123456789abcdefghijklm"));
  ASSERT_TRUE(creds::save_agent_token(h.storage(), "tok"));
  auto earlier = ForeignListener::start({.port = port_});
  ASSERT_TRUE(earlier && (*earlier)->wait_listening(30s));

  auto launch = std::async(std::launch::async, [&] { return h.launch_at_start(); });
  ASSERT_TRUE(test::eventually([&] { return (*earlier)->connections() >= 1; }, 10s)) << "the launch is waiting";
  auto disconnect = std::async(std::launch::async, [&] { return h.answer("disconnect"); });
  // A disconnect that does not wait for the launch is over long before this.
  (void)disconnect.wait_for(2s);
  earlier->reset();

  EXPECT_EQ(launch.get(), "");
  EXPECT_EQ(disconnect.get(), "null");
  EXPECT_EQ(h.held_pid(), 0);
  // The kill returns once the child has ended; it leaves /proc once reaped, just after.
  EXPECT_TRUE(test::eventually([&] { return h.syncthings_of_home() == std::vector<int>{}; }, 10s))
      << "the launch's child was stopped by the disconnect";
  EXPECT_EQ(h.launch_at_start(), "not_logged_in") << "a start-up launch after it starts nothing";
  EXPECT_EQ(h.syncthings_of_home(), std::vector<int>{});
}

}  // namespace
}  // namespace zv::commands
