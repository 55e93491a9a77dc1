// The Syncthing child process: start, output draining.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include "base/result.hpp"
#include "platform/child_process.hpp"
#include "syncthing/settings.hpp"

namespace zv::shell {
class AppHandle;
}

namespace zv::syncthing {

// Runs on the drain task's thread once the child has ended (the process is reaped by then).
// Syncthing exits with code 3 when it asks to be restarted.
using ExitCallback = std::function<void(const platform::ChildExit&)>;

// Starts Syncthing beside the agent with its home in the configuration folder (app.storage()).
// The key travels in the child's environment (STGUIAPIKEY), never on its command line;
// STMONITORED=yes keeps it one process so a kill really stops it. Returns as soon as the process exists; the output is drained
// by a detached task on the app's run time. Fails with config_dir's, the system's or the
// launcher's text; then no task is started.
Result<platform::ChildHandle> spawn_sidecar(shell::AppHandle& app, const std::string& api_key,
                                            const Settings& settings = {}, ExitCallback on_exit = {});

// Syncthing's home: the folder "syncthing" in the configuration folder (app.storage()).
Result<std::filesystem::path> sidecar_home(shell::AppHandle& app);
// The Syncthing executable beside the agent.
Result<std::filesystem::path> sidecar_program(shell::AppHandle& app);

// The arguments after the program name (no key among them).
std::vector<std::string> sidecar_arguments(const std::string& home, const Settings& settings);

// Takes every event of the child and discards it, until the channel closes; calls on_exit, if
// set, when the child's end arrives.
void drain_sidecar_output(platform::ChildEvents events, ExitCallback on_exit = {});

}  // namespace zv::syncthing
