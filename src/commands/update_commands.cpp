#include "commands/update_commands.hpp"

#include <nlohmann/json.hpp>

#include "json/compact.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "updater/updater.hpp"

namespace zv::commands {

std::string to_json(const std::optional<UpdateInfo>& info) {
  if (!info) return "null";
  // version before notes: an nlohmann::json sorts its keys and would put notes first.
  return json::compact(nlohmann::ordered_json{{"version", info->version}, {"notes", info->notes}});
}

Result<std::optional<UpdateInfo>> check_for_update(shell::AppHandle& app, AppState& state) {
  auto updater = updater::Updater::from_settings(app.updater_settings());
  if (!updater) return fail(updater.error());
  auto found = updater->check();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<UpdateInfo>{};
  UpdateInfo info{(*found)->version, (*found)->notes};
  state.pending_update.replace(std::move(*found));
  return std::optional<UpdateInfo>(std::move(info));
}

Result<void> install_update(shell::AppHandle& app, AppState& state) {
  // Taken out first: whatever happens next, a second attempt needs a new check.
  std::optional<updater::Update> update = state.pending_update.take();
  if (!update) return fail("no_pending_update");
  auto installer = updater::download_and_verify(*update);
  if (!installer) return fail(installer.error());
  // A start that the system refuses is answered; the agent keeps running.
  if (auto started = app.start_installer(*installer); !started) return fail(started.error());
  app.exit(0);
  return {};
}

}  // namespace zv::commands
