// The three commands that run on the UI thread: the stored state, the folder shown in the file
// manager, and the folder picker.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "creds/local_config.hpp"

namespace zv {
struct AppState;
}
namespace zv::shell {
class AppHandle;
}

namespace zv::commands {

// A copy of the in-memory record; cannot fail.
creds::LocalConfig get_local_state(AppState& state);

// "not_ready" while no folder is set, else the opener's outcome.
Result<void> open_sync_folder(shell::AppHandle& app);

// The picked folder as text, or none when the picker was cancelled, its answer does not convert
// or the folder rule refuses it. Blocks the UI thread while the picker is open.
std::optional<std::string> choose_sync_folder(shell::AppHandle& app);

}  // namespace zv::commands
