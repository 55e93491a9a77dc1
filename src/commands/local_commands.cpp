/*
 * Three commands that need no server: reading the in-memory record, opening the stored sync
 * folder, and asking the user to pick a new one.
 */
#include "commands/local_commands.hpp"

#include "base/utf8.hpp"
#include "commands/file_url.hpp"
#include "commands/folder_rule.hpp"
#include "creds/storage.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace zv::commands {

creds::LocalConfig get_local_state(AppState& state) { return state.local_config.copy(); }

Result<void> open_sync_folder(shell::AppHandle& app) {
  std::string path = app.state().local_config.copy().sync_folder_path;
  if (path.empty()) return fail("not_ready");
  return app.open_path(path);
}

std::optional<std::string> choose_sync_folder(shell::AppHandle& app) {
  auto picked = app.pick_folder();
  if (!picked) return std::nullopt;
  std::string path = *picked;
  // A picker may answer with a file URL; it becomes a native path first, and one that does not
  // convert counts as no choice.
  if (is_url(path)) {
    auto converted = path_from_file_url(path, platform::native_path_style());
    if (!converted) return std::nullopt;
    path = *converted;
  }
  path = to_valid_utf8(path);
  // A rejected folder gives none, and the reject code is dropped.
  if (reject_reason(path, app.storage().folders())) return std::nullopt;
  return path;
}

}  // namespace zv::commands
