/*
 * Pairs the stored API key with the pid of the child held now, read under the slot's lock, and
 * with the shared peer.
 */
#include "commands/held_syncthing.hpp"

#include "state/app_state.hpp"

namespace zv::commands {

syncthing::Instance held_syncthing(AppState& state, const creds::LocalConfig& config) {
  const int pid = state.syncthing_child.with_lock(
      [](const std::optional<platform::ChildHandle>& child) { return child ? child->pid() : 0; });
  return syncthing::Instance{config.syncthing_api_key, pid, state.syncthing_peer};
}

}  // namespace zv::commands
