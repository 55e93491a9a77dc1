/*
 * Builds and posts an issue report to the service. report_issue checks enrollment and the stored
 * agent token, reads the folder status from the held Syncthing when a folder is set, and
 * form-encodes the token, the user's message and the diagnostics_json object into a POST to the
 * server's report path. Any status outside 200 to 299 fails with "report_failed_" plus that
 * status's text.
 */
#include "commands/report_issue.hpp"

#include <nlohmann/json.hpp>

#include "commands/held_syncthing.hpp"
#include "creds/agent_token.hpp"
#include "http/base_url.hpp"
#include "http/client.hpp"
#include "http/form_encode.hpp"
#include "http/status_text.hpp"
#include "json/compact.hpp"
#include "platform/os_name.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/app_version.hpp"

namespace zv::commands {

std::string diagnostics_json(const creds::LocalConfig& config, const std::optional<syncthing::FolderStatus>& folder) {
  // nlohmann's object keeps its keys sorted by bytes
  nlohmann::json out = {
      {"app_version", state::app_version()},
      {"connected", nullptr},
      {"device_name", config.device_name},
      {"has_folder", !config.sync_folder_path.empty()},
      {"need_files", nullptr},
      {"os", platform::os_name()},
      {"sync_state", nullptr},
  };
  // Without a status the three keys keep their null from above, so the object has seven keys
  // either way.
  if (folder) {
    out["connected"] = folder->connected;
    out["need_files"] = folder->need_files;
    out["sync_state"] = folder->state;
  }
  return json::compact(out);
}

Result<void> report_issue(shell::AppHandle& app, const std::string& message) {
  AppState& state = app.state();
  creds::LocalConfig config = state.local_config.copy();
  if (!config.enrolled) return fail("not_logged_in");
  auto token = creds::load_agent_token(app.storage());
  if (!token) return fail("no_agent_token");

  std::optional<syncthing::FolderStatus> folder;
  if (!config.sync_folder_path.empty()) {
    // A failing status call is dropped here; the report still goes out with null status keys.
    if (auto status = syncthing::folder_status(held_syncthing(state, config), config.folder_id, config.server_device_id,
                                               state.fixed.syncthing)) {
      folder = *status;
    }
  }

  http::Request request;
  request.method = http::Method::post;
  request.url = http::trim_base(server_base(state.fixed)) + "/dorodaz/report-issue";
  request.content_type = http::form_content_type;
  request.body = http::form_encode({{"password", *token}, {"message", message}, {"diagnostics", diagnostics_json(config, folder)}});
  request.keep = http::Keep::nothing;
  // Set because the body carries the agent token under "password".
  request.carries_secret = true;
  http::Client client(state.fixed.server_client);
  auto response = client.send(request);
  if (!response) return fail(response.error());
  // Only 2xx counts as success; e.g. a 404 answer fails with "report_failed_" followed by
  // status_text(404).
  if (response->status < 200 || response->status > 299) return fail("report_failed_" + http::status_text(response->status));
  return {};
}

}  // namespace zv::commands
