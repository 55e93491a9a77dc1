/*
 * Signs a user in by starting a fresh Syncthing child with a newly generated API key, waiting
 * until it answers, reading its device ID and enrolling that ID with the server. Every failure
 * after the launch goes through stop_and_fail, so the child this call started is stopped before
 * the error is returned. The token save, config save, in-memory replace and heartbeat start run
 * inside commit_while_held, keyed by this call's pid, so an overlapping sign-in that took over the
 * held child keeps its own record.
 */
#include "commands/login.hpp"

#include "commands/background.hpp"
#include "creds/agent_token.hpp"
#include "creds/config_file.hpp"
#include "enrollment/server_client.hpp"
#include "platform/os_name.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "syncthing/api_key.hpp"
#include "syncthing/readiness.hpp"

namespace zv::commands {

Result<creds::LocalConfig> login(shell::AppHandle& app, const std::string& username,
                                 const std::string& password, const std::string& device_name) {
  AppState& state = app.state();
  const auto& fixed = state.fixed;

  // Generated before the launch because the child is started with this key, and the same key is
  // what the stored record carries as syncthing_api_key.
  std::string api_key = syncthing::generate_api_key();
  auto pid = launch_sidecar(app, api_key);
  if (!pid) return fail(pid.error());
  // From here on a failure stops this sign-in's Syncthing: nothing stored knows its key.
  auto stop_and_fail = [&](const std::string& text) -> Result<creds::LocalConfig> {
    stop_sidecar(app, *pid);
    return fail(text);
  };
  const syncthing::Instance child{api_key, *pid, state.syncthing_peer};
  // get_my_id queries the running child, so it waits until wait_ready has succeeded.
  if (auto ready = syncthing::wait_ready(child, fixed.syncthing); !ready) return stop_and_fail(ready.error());
  auto my_id = syncthing::get_my_id(child, fixed.syncthing);
  if (!my_id) return stop_and_fail(my_id.error());

  const std::string base = server_base(fixed);
  auto enrolled = enrollment::login_and_enroll(base, username, password, device_name, platform::os_name(),
                                               *my_id, fixed.server_client);
  if (!enrolled) return stop_and_fail(enrolled.error());

  // Stored only while this sign-in's child is the one held: an overlapping sign-in that
  // replaced it must not find its key overwritten by this one's.
  auto committed = commit_while_held(app, *pid, [&]() -> Result<creds::LocalConfig> {
    if (auto saved = creds::save_agent_token(app.storage(), enrolled->agent_token); !saved) {
      return fail(saved.error());
    }
    creds::LocalConfig config;
    config.enrolled = true;
    config.device_id = enrolled->device_id;
    config.device_name = enrolled->device_name;
    config.folder_id = enrolled->syncthing.folder_id;
    config.server_device_id = enrolled->syncthing.server_device_id;
    config.server_addresses = enrolled->syncthing.server_addresses;
    config.syncthing_api_key = api_key;
    if (auto saved = creds::save_config(app.storage(), config); !saved) return fail(saved.error());
    state.local_config.replace(config);
    start_heartbeat(app, enrolled->agent_token);
    return config;
  });
  // A failed commit still stops this sign-in's child, but nothing is rolled back: if the token was
  // saved and the config save then failed, the token stays in its credential entry.
  if (!committed) return stop_and_fail(committed.error());
  return committed;
}

}  // namespace zv::commands
