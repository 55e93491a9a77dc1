#include "syncthing/instance.hpp"

#include "platform/loopback_listener.hpp"

namespace zv::syncthing {

ErrorText address_in_use(const Settings& settings) {
  return "syncthing_address_in_use: " + settings.gui_address + " is held by another program";
}

http::PeerCheck held_by(const Instance& instance, const Settings& settings) {
  return [pid = instance.pid, memo = instance.memo,
          refused = address_in_use(settings)](const http::ConnectionEnds& ends) -> Result<void> {
    if (ends.peer_ip != "127.0.0.1") return fail(refused);
    auto held = platform::loopback_peer_is(pid, {.server_port = ends.peer_port, .client_port = ends.local_port},
                                           memo.get());
    if (!held) return fail(held.error());
    if (!*held) return fail(refused);
    return {};
  };
}

}  // namespace zv::syncthing
