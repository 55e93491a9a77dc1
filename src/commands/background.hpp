// The two long-lived things a sign-in or the start-up leaves running: the Syncthing child and the
// heartbeat loop. Both "login" and the start-up go through here so that each exists once.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "base/result.hpp"
#include "creds/local_config.hpp"

namespace zv::shell {
class AppHandle;
}

namespace zv::commands {

// One step under the launch lock: kills the child held in syncthing_child, stops a Syncthing
// that an earlier run left on the agent's home (over REST with the key of the stored record when
// there is one), waits until the GUI address is free, starts Syncthing with `api_key` and puts
// the new handle in the slot. Returns the new child's pid. When that child exits with code 3
// (it asks to be restarted) while its handle is still the one held, it is started again with
// the same key and home, at most FixedValues::sidecar_restart_limit times per
// sidecar_restart_window. Fails with the first failing step's text (an address held by another
// program: "syncthing_address_in_use: ADDRESS is held by another program"); the slot is then
// empty. Runs on a worker of the run time.
Result<int> launch_sidecar(shell::AppHandle& app, const std::string& api_key);

// The start-up's launch: as launch_sidecar, but only while the configuration in memory is still
// enrolled with `api_key` once the launch lock is taken (a "disconnect" that came first leaves no
// Syncthing behind); else fails with "not_logged_in".
Result<int> launch_stored_sidecar(shell::AppHandle& app, const std::string& api_key);

// Holds back every launch and restart of Syncthing while the lock lives; a launch under way ends
// first. "disconnect" stops the child under it.
std::unique_lock<std::mutex> hold_launches(shell::AppHandle& app);

// Kills the child `pid` and empties the slot, if the slot still holds it (a later launch may
// have replaced it already).
void stop_sidecar(shell::AppHandle& app, int pid);

// Runs `commit` under the launch lock while the slot still holds the child `pid`, so no launch
// replaces that child between the check and the commit. Fails with "syncthing_replaced: a later
// sign-in started another Syncthing" when it is no longer held, or with commit's text.
Result<creds::LocalConfig> commit_while_held(shell::AppHandle& app, int pid,
                                             const std::function<Result<creds::LocalConfig>()>& commit);

// Starts a heartbeat loop for `token`; the loop held before (an earlier sign-in's, or the
// start-up's) is stopped. Thread-safe; returns at once.
void start_heartbeat(shell::AppHandle& app, std::string token);

}  // namespace zv::commands
