// The check that keeps a keyed request for the Syncthing it is meant for, as a request meets it:
// what libcurl reports of the connection, and another user's socket that took the connection
// before our process listened on the port.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/syncthing/foreign_listener.hpp"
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

}  // namespace
}  // namespace zv::syncthing
