/*
 * Checks a chosen folder against the folder rule, pairs it with the server's device in the held
 * Syncthing, then saves the config with the new path and replaces the in-memory record. The record
 * in memory changes only after the save succeeds, so a failed save leaves the pairing in Syncthing
 * while the old path stays recorded.
 */
#include "commands/sync_folder.hpp"

#include "commands/folder_rule.hpp"
#include "commands/held_syncthing.hpp"
#include "creds/config_file.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "syncthing/pairing.hpp"

namespace zv::commands {

Result<creds::LocalConfig> set_sync_folder(shell::AppHandle& app, const std::string& folder_path) {
  if (auto reason = reject_reason(folder_path, app.storage().folders())) return fail(*reason);
  AppState& state = app.state();
  creds::LocalConfig config = state.local_config.copy();
  if (!config.enrolled) return fail("not_logged_in");
  if (auto paired = syncthing::configure_pairing(held_syncthing(state, config), config.server_device_id,
                                                 config.server_addresses, config.folder_id, folder_path,
                                                 state.fixed.syncthing);
      !paired) {
    return fail(paired.error());
  }
  config.sync_folder_path = folder_path;
  if (auto saved = creds::save_config(app.storage(), config); !saved) return fail(saved.error());
  state.local_config.replace(config);
  return config;
}

}  // namespace zv::commands
