#include "commands/disconnect.hpp"

#include "commands/background.hpp"
#include "commands/held_syncthing.hpp"
#include "creds/agent_token.hpp"
#include "creds/config_file.hpp"
#include "enrollment/server_client.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "syncthing/folder_ops.hpp"

namespace zv::commands {

Result<void> disconnect(shell::AppHandle& app) {
  AppState& state = app.state();
  const auto& fixed = state.fixed;
  creds::LocalConfig config = state.local_config.copy();
  if (!config.enrolled) return {};

  // No beat may follow the notice, whichever loop posts it.
  state.heartbeat_loop.take();

  if (auto token = creds::load_agent_token(app.storage())) {
    enrollment::send_disconnect(server_base(fixed), *token, fixed.server_client);
  }
  // No launch or restart may put a child in after this one is stopped: one under way (a start-up
  // launch still waiting for an earlier Syncthing) ends first and its child is the one stopped;
  // one that comes later finds the record withdrawn.
  auto no_launch = hold_launches(app);
  const syncthing::Instance held = held_syncthing(state, config);
  if (!config.folder_id.empty()) syncthing::remove_folder(held, config.folder_id, fixed.syncthing);
  // Asked first so Syncthing can close its database cleanly; the kill then makes sure.
  syncthing::shutdown(held, fixed.syncthing);
  state.syncthing_child.with_lock([](std::optional<platform::ChildHandle>& child) {
    if (auto taken = std::exchange(child, std::nullopt)) (void)taken->kill();
  });

  creds::clear_agent_token(app.storage());
  if (auto saved = creds::save_config(app.storage(), creds::LocalConfig{}); !saved) return fail(saved.error());
  state.local_config.replace(creds::LocalConfig{});
  return {};
}

}  // namespace zv::commands
