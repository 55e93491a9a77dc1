// The two long-lived things a sign-in or the start-up leaves running: the Syncthing child and the
// heartbeat loop. Both "login" and the start-up go through here so that each exists once.
#pragma once

#include <string>

#include "base/result.hpp"

namespace zv::shell {
class AppHandle;
}

namespace zv::commands {

// Kills the child held in syncthing_child, starts Syncthing with `api_key` and puts the new
// handle in the slot. When that child exits with code 3 (it asks to be restarted) while its
// handle is still the one held, it is started again with the same key and home, at most
// FixedValues::sidecar_restart_limit times per sidecar_restart_window. Any other end is left
// alone. Fails with spawn_sidecar's text; the slot is then empty. Runs on a worker of the run time.
Result<void> launch_sidecar(shell::AppHandle& app, const std::string& api_key);

// Starts a heartbeat loop for `token`; the loop held before (an earlier sign-in's, or the
// start-up's) is stopped. Thread-safe; returns at once.
void start_heartbeat(shell::AppHandle& app, std::string token);

}  // namespace zv::commands
