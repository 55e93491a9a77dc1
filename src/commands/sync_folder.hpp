// "set_sync_folder": the chosen folder checked, shared with the server's device and recorded.
#pragma once

#include <string>

#include "base/result.hpp"
#include "creds/local_config.hpp"

namespace zv::shell {
class AppHandle;
}

namespace zv::commands {

// The folder rule first, then "not_logged_in", then the pairing and the save; the first failure
// ends it with its text and nothing is undone. Runs on a worker of the run time.
Result<creds::LocalConfig> set_sync_folder(shell::AppHandle& app, const std::string& folder_path);

}  // namespace zv::commands
