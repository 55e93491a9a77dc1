/*
 * Reports the agent's sync state and starts rescans, each against the held Syncthing chosen from a
 * copy of the current config. get_sync_status returns with only enrolled set when enrollment or
 * the folder is missing, otherwise asks folder_status and fills the full shape, which to_json
 * writes as two or eleven keys. force_rescan refuses with "not_ready" in those same early cases.
 */
#include "commands/status.hpp"

#include <nlohmann/json.hpp>

#include "commands/held_syncthing.hpp"
#include "json/compact.hpp"
#include "state/app_state.hpp"
#include "syncthing/folder_ops.hpp"

namespace zv::commands {

std::string to_json(const SyncStatus& status) {
  // nlohmann's object keeps its keys sorted by bytes
  nlohmann::json out = {{"enrolled", status.enrolled}, {"has_folder", status.has_folder}};
  // get_sync_status sets both fields together; a status holding only one of them is written with
  // the two base keys alone.
  if (status.folder_path && status.folder) {
    const syncthing::FolderStatus& f = *status.folder;
    out["connected"] = f.connected;
    out["folder_path"] = *status.folder_path;
    out["global_bytes"] = f.global_bytes;
    out["global_files"] = f.global_files;
    out["in_sync_bytes"] = f.in_sync_bytes;
    out["in_sync_files"] = f.in_sync_files;
    out["need_bytes"] = f.need_bytes;
    out["need_files"] = f.need_files;
    out["state"] = f.state;
  }
  return json::compact(out);
}

Result<SyncStatus> get_sync_status(AppState& state) {
  creds::LocalConfig config = state.local_config.copy();
  SyncStatus status;
  status.enrolled = config.enrolled;
  // An enrolled agent without a folder returns here too, with has_folder false and no request to
  // Syncthing.
  if (!config.enrolled || config.sync_folder_path.empty()) return status;
  auto folder = syncthing::folder_status(held_syncthing(state, config), config.folder_id, config.server_device_id,
                                         state.fixed.syncthing);
  if (!folder) return fail(folder.error());
  status.has_folder = true;
  status.folder_path = config.sync_folder_path;
  status.folder = *folder;
  return status;
}

Result<void> force_rescan(AppState& state) {
  creds::LocalConfig config = state.local_config.copy();
  if (!config.enrolled || config.sync_folder_path.empty()) return fail("not_ready");
  return syncthing::rescan(held_syncthing(state, config), config.folder_id, state.fixed.syncthing);
}

}  // namespace zv::commands
