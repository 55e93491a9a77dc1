// The Syncthing that a command's REST calls are meant for: the stored key and the child whose
// handle syncthing_child holds now.
#pragma once

#include "creds/local_config.hpp"
#include "syncthing/instance.hpp"

namespace zv {
struct AppState;
}

namespace zv::commands {

// With no child held, the pid is 0: whatever listens on the address then gets no key.
syncthing::Instance held_syncthing(AppState& state, const creds::LocalConfig& config);

}  // namespace zv::commands
