// "get_sync_status" and "force_rescan": where the agent stands, and a scan of the folder now.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "syncthing/folder_status.hpp"

namespace zv {
struct AppState;
}

namespace zv::commands {

// One of three shapes: not enrolled, enrolled without folder, or enrolled with a folder whose
// status Syncthing gave (then folder_path and folder are set).
struct SyncStatus {
  bool enrolled = false;
  bool has_folder = false;
  std::optional<std::string> folder_path;
  std::optional<syncthing::FolderStatus> folder;
};

// Compact JSON, keys in byte order: two keys, or eleven for the full shape.
std::string to_json(const SyncStatus& status);

// Fails only with folder_status's text. Runs on a worker of the run time.
Result<SyncStatus> get_sync_status(AppState& state);

// "not_ready" without enrollment or folder (no request then), else rescan's outcome.
Result<void> force_rescan(AppState& state);

}  // namespace zv::commands
