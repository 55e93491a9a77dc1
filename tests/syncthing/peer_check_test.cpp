// The check that keeps a keyed request for the Syncthing it is meant for, as a request meets it:
// what libcurl reports of the connection, and another user's socket that took the connection
// before our process listened on the port, seen as this user and as a user of a namespace that
// shows every other user as itself.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/syncthing/foreign_listener.hpp"
#include "support/syncthing/processes.hpp"
#include "support/syncthing/syncthing_home.hpp"
#include "support/syncthing/test_syncthing.hpp"
#include "syncthing/instance.hpp"
#include "syncthing/rest.hpp"

namespace zv::syncthing {
namespace {

using namespace std::chrono_literals;

TEST(PeerCheck, AConnectionWhoseOwnEndLibcurlDoesNotReportIsRefused) {
  const int port = test::free_port();
  const Settings settings = test::settings_for_port(port);
  const auto check = held_by({"a key", static_cast<int>(::getpid())}, settings);
  struct Case {
    const char* name;
    http::ConnectionEnds ends;
  } cases[] = {
      {"no local address or port", {"", 0, "127.0.0.1", port}},
      {"no local port", {"127.0.0.1", 0, "127.0.0.1", port}},
      {"another local address", {"127.0.0.2", 40000, "127.0.0.1", port}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.ends), fail("the connection to 127.0.0.1:" + std::to_string(port) +
                                  " could not be checked: libcurl reported its own end as " + c.ends.local_ip + ":" +
                                  std::to_string(c.ends.local_port) + ", not 127.0.0.1 with a port"))
        << c.name;
  }
}

// Between the connect and the check, another user's listener (plain, or bound to the loopback
// device) accepts the connection and closes, and a process of ours listens on the port in its place.
TEST(PeerCheck, AConnectionAnotherUserAcceptedBeforeOurProcessListenedGetsNoByteOfTheRequest) {
  if (!test::other_user_available()) {
    GTEST_SKIP() << "no other user can run a program here (the test needs root and user 65534)";
  }
  for (bool loopback_device : {false, true}) {
    const char* name = loopback_device ? "bound to the loopback device" : "plain";
    auto theirs = test::ForeignListener::start(
        {.as_other_user = true, .reuse_address = true, .one_connection = true, .loopback_device = loopback_device});
    ASSERT_TRUE(theirs && (*theirs)->wait_listening(30s)) << name;
    const int port = (*theirs)->port();
    const Settings settings = test::settings_for_port(port);
    const auto memo = platform::new_loopback_peer_memo();
    std::unique_ptr<test::ForeignListener> ours;

    http::Request request = keyed_request(settings, {"a key of ours", 0}, http::Method::get, "/rest/system/status");
    request.check_peer = [&](const http::ConnectionEnds& ends) -> Result<void> {
      if (!(*theirs)->wait_closed(30s)) return fail("their listener did not close");
      auto started = test::ForeignListener::start({.port = port, .reuse_address = true});
      if (!started || !(*started)->wait_listening(30s)) return fail("our listener did not start");
      ours = std::move(*started);
      return held_by({"a key of ours", ours->pid(), memo}, settings)(ends);
    };
    {
      auto client = make_client(settings);
      const auto sent = client.send(request);
      ASSERT_FALSE(sent) << name << ": answered " << sent->status;
      EXPECT_EQ(sent.error(), address_in_use(settings)) << name;
    }
    // The client has gone, and its connection with it; every byte sent on it came before.
    EXPECT_TRUE(test::eventually([&] { return (*theirs)->ended_connections() == 1; }, 10s)) << name;
    EXPECT_EQ((*theirs)->received(), "") << name << ": not a byte of the request";
  }
}

// In a user namespace the kernel shows every user it does not map as the overflow uid (65534), in
// socket diagnostics and in /proc alike, so an agent that is that uid there would see another
// user's sockets and processes as its own: its check fails, saying why. The other user's listener
// runs outside, as the real user 65534; the request and its check run in a namespace whose only
// user, 65534, is root outside.
TEST(PeerCheck, AnAgentThatIsItsNamespacesOverflowUserSendsNoByteToAnotherUsersSocket) {
  if (!test::other_user_available()) {
    GTEST_SKIP() << "no other user can run a program here (the test needs root and user 65534)";
  }
  const std::vector<std::string> in_namespace = {"--user", "--map-user=65534", "--map-group=65534"};
  platform::ChildCommand can_make{"unshare", in_namespace, {}};
  can_make.args.push_back("true");
  auto made = test::run_to_end(can_make);
  ASSERT_TRUE(made) << made.error();
  if (made->exit.code != 0) GTEST_SKIP() << "no user namespace can be made here: " << made->output;

  auto theirs = test::ForeignListener::start({.as_other_user = true, .reuse_address = true, .one_connection = true});
  ASSERT_TRUE(theirs && (*theirs)->wait_listening(30s));
  const int port = (*theirs)->port();
  platform::ChildCommand probe{"unshare", in_namespace, {}};
  probe.args.insert(probe.args.end(), {ZV_PEER_CHECK_IN_NAMESPACE, std::to_string(port)});
  auto probed = test::run_to_end(probe);
  ASSERT_TRUE(probed) << probed.error();
  ASSERT_EQ(probed->exit.code, 0) << probed->output;
  ASSERT_NE(probed->output.find("as uid 65534 (the overflow uid is 65534) of a user namespace that maps 1 users"),
            std::string::npos)
      << probed->output;
  EXPECT_NE(probed->output.find("refused: the loopback peer check cannot tell users apart here: this process is uid "
                                "65534, the uid its user namespace shows for every user it does not map"),
            std::string::npos)
      << probed->output;
  EXPECT_TRUE((*theirs)->wait_closed(1s)) << "their listener accepted the connection and closed";
  // The probe has ended, and its connection with it; every byte sent on it came before.
  EXPECT_TRUE(test::eventually([&] { return (*theirs)->ended_connections() == 1; }, 10s));
  EXPECT_EQ((*theirs)->received(), "") << "not a byte of the request";
}

}  // namespace
}  // namespace zv::syncthing
