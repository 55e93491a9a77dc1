#include "syncthing/instance.hpp"

#include "platform/loopback_listener.hpp"

namespace zv::syncthing {

ErrorText address_in_use(const Settings& settings) {
  return "syncthing_address_in_use: " + settings.gui_address + " is held by another program";
}

http::PeerCheck held_by(const Instance& instance, const Settings& settings) {
  // The captures are values made once: the pid, a shared copy of the memo, the refusal text and
  // the address.
  return [pid = instance.pid, memo = instance.memo, refused = address_in_use(settings),
          address = settings.gui_address](const http::ConnectionEnds& ends) -> Result<void> {
    // Any other peer, ::1 included, is treated as another program on the address.
    if (ends.peer_ip != "127.0.0.1") return fail(refused);
    // Without its own end, the connection cannot be told from any other to that port.
    if (ends.local_ip != "127.0.0.1" || ends.local_port <= 0) {
      return fail("the connection to " + address + " could not be checked: libcurl reported its own end as " +
                  ends.local_ip + ":" + std::to_string(ends.local_port) + ", not 127.0.0.1 with a port");
    }
    auto held = platform::loopback_peer_is(pid, {.server_port = ends.peer_port, .client_port = ends.local_port},
                                           memo.get());
    // A failed lookup passes the system's text; only a definite "not this process" gives
    // address_in_use.
    if (!held) return fail(held.error());
    if (!*held) return fail(refused);
    return {};
  };
}

}  // namespace zv::syncthing
