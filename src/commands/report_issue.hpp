// "report_issue": the user's message and a small diagnostics object sent to the service.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "creds/local_config.hpp"
#include "syncthing/folder_status.hpp"

namespace zv::shell {
class AppHandle;
}

namespace zv::commands {

// Seven keys in byte order: app_version, connected, device_name, has_folder, need_files, os,
// sync_state; the three status keys are null without a folder status. Compact JSON.
std::string diagnostics_json(const creds::LocalConfig& config, const std::optional<syncthing::FolderStatus>& folder);

// "not_logged_in", "no_agent_token", the HTTP client's message or "report_failed_" + status text.
// A failed folder status only nulls the status keys. Runs on a worker of the run time.
Result<void> report_issue(shell::AppHandle& app, const std::string& message);

}  // namespace zv::commands
