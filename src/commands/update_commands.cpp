#include "commands/update_commands.hpp"

#include <cstdio>

#include "lib/app_state.hpp"
#include "shell/app_handle.hpp"
#include "updater/updater.hpp"

namespace zv::commands {
namespace {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string to_json(const std::optional<UpdateInfo>& info) {
  if (!info) return "null";
  return "{\"version\":" + json_string(info->version) + ",\"notes\":" + json_string(info->notes) + "}";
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
