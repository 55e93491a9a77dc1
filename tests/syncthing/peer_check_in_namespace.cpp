// The half of PeerCheck.AnAgentThatIsItsNamespacesOverflowUserSendsNoByteToAnotherUsersSocket that
// runs inside the user namespace: a keyed request to 127.0.0.1:PORT, where another user's listener
// (outside, started by the test) accepts the connection and closes, and a listener of ours then
// takes the port before the check. Prints who this process is, then "refused: TEXT" or "answered: STATUS".
//
// Usage: peer_check_in_namespace PORT
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/proc_file.hpp"
#include "platform/linux/user_namespace.hpp"
#include "support/syncthing/foreign_listener.hpp"
#include "support/syncthing/test_syncthing.hpp"
#include "syncthing/instance.hpp"
#include "syncthing/rest.hpp"

namespace {

using namespace std::chrono_literals;

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if (argc != 2 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), port).ec != std::errc{}) {
    std::fprintf(stderr, "usage: peer_check_in_namespace PORT\n");
    return 2;
  }
  unsigned long overflow = 0;
  std::ifstream("/proc/sys/kernel/overflowuid") >> overflow;
  const auto mapped = zv::platform::mapped_users(zv::platform::read_proc_file("/proc/self/uid_map").value_or("?"));
  std::printf("as uid %u (the overflow uid is %lu) of a user namespace that maps %llu users\n", ::geteuid(), overflow,
              static_cast<unsigned long long>(mapped.value_or(0)));

  using namespace zv;
  const syncthing::Settings settings = test::settings_for_port(port);
  const auto memo = platform::new_loopback_peer_memo();
  std::unique_ptr<test::ForeignListener> ours;
  http::Request request =
      syncthing::keyed_request(settings, {"a key of ours", 0}, http::Method::get, "/rest/system/status");
  request.check_peer = [&](const http::ConnectionEnds& ends) -> Result<void> {
    // It binds once theirs no longer listens.
    auto started = test::ForeignListener::start({.port = port, .reuse_address = true});
    if (!started || !(*started)->wait_listening(30s)) return fail("our listener did not start");
    ours = std::move(*started);
    return syncthing::held_by({"a key of ours", ours->pid(), memo}, settings)(ends);
  };
  auto client = syncthing::make_client(settings);
  const auto sent = client.send(request);
  if (sent) std::printf("answered: %d\n", sent->status);
  else std::printf("refused: %s\n", sent.error().c_str());
  return 0;
}
