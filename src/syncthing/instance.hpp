// The Syncthing a keyed REST request is meant for: the key it was started with and its process.
// The key goes out only on a connection whose far end that process holds.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "http/client.hpp"
#include "platform/loopback_listener.hpp"
#include "syncthing/settings.hpp"

namespace zv::syncthing {

struct Instance {
  std::string api_key;
  // The process that must hold settings.gui_address; 0 when none is known, and then nothing that
  // listens there is trusted with the key.
  int pid = 0;
  // What earlier checks found of that process (kept for the agent's whole run); none: each
  // check looks afresh.
  std::shared_ptr<platform::LoopbackPeerMemo> memo;
};

// "syncthing_address_in_use: ADDRESS is held by another program", ADDRESS being settings.gui_address.
ErrorText address_in_use(const Settings& settings);

// The check for http::Request::check_peer: the connection must end at 127.0.0.1 in
// `instance.pid`, else address_in_use (or the system's text when its socket tables cannot be read).
http::PeerCheck held_by(const Instance& instance, const Settings& settings);

}  // namespace zv::syncthing
