// The Syncthing child process: start, output draining.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include "base/result.hpp"
#include "platform/child_process.hpp"
#include "syncthing/settings.hpp"

namespace zv::runtime {
class Runtime;
}

namespace zv::syncthing {

// Where the agent's Syncthing lives.
struct SidecarPlace {
  // The agent's configuration folder; Syncthing's home is the folder "syncthing" in it.
  std::filesystem::path config_dir;
  // The agent's own executable; the Syncthing executable lies beside it.
  std::filesystem::path executable;
};

// Starts a child process (the shell's launcher).
using ChildLauncher = std::function<Result<platform::SpawnedChild>(const platform::ChildCommand& command)>;

// Runs on the drain task's thread once the child has ended (the process is reaped by then).
// Syncthing exits with code 3 when it asks to be restarted.
using ExitCallback = std::function<void(const platform::ChildExit&)>;

// Starts Syncthing beside the agent with its home in the configuration folder, through `launch`.
// The key travels in the child's environment (STGUIAPIKEY), never on its command line;
// STMONITORED=yes keeps it one process so a kill really stops it. Returns as soon as the process exists; the output is drained
// by a detached task on `runtime`. Fails with the system's or the launcher's text (the home
// is created before the program is looked for); then no task is started.
Result<platform::ChildHandle> spawn_sidecar(const SidecarPlace& place, const ChildLauncher& launch,
                                            runtime::Runtime& runtime, const std::string& api_key,
                                            const Settings& settings = {}, ExitCallback on_exit = {});

// Syncthing's home: the folder "syncthing" in the configuration folder.
std::filesystem::path sidecar_home(const SidecarPlace& place);
// The Syncthing executable beside the agent.
Result<std::filesystem::path> sidecar_program(const SidecarPlace& place);

// The arguments after the program name (no key among them).
std::vector<std::string> sidecar_arguments(const std::string& home, const Settings& settings);

// Takes every event of the child and discards it, until the channel closes; calls on_exit, if
// set, when the child's end arrives.
void drain_sidecar_output(platform::ChildEvents events, ExitCallback on_exit = {});

}  // namespace zv::syncthing
