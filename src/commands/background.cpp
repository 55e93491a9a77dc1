#include "commands/background.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "creds/config_file.hpp"
#include "heartbeat/heartbeat.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/fixed_values.hpp"
#include "syncthing/earlier_sidecar.hpp"
#include "syncthing/sidecar.hpp"

namespace zv::commands {

namespace {

// Syncthing's exit code when it asks to be started again.
constexpr int restart_exit_code = 3;

Result<platform::ChildHandle> spawn_supervised(shell::AppHandle& app, const syncthing::SidecarPlace& place,
                                               const std::string& api_key);

// Where the agent's Syncthing lives: the configuration folder and the executable the shell runs.
Result<syncthing::SidecarPlace> sidecar_place(shell::AppHandle& app) {
  auto config = creds::config_dir(app.storage());
  if (!config) return fail(config.error());
  auto executable = app.current_executable();
  if (!executable) return fail(executable.error());
  return syncthing::SidecarPlace{*config, *executable};
}

// Takes one restart from the budget of the window; false when it is used up.
bool take_restart(AppState& state) {
  auto now = std::chrono::steady_clock::now();
  const auto window = state.fixed.sidecar_restart_window;
  const auto limit = static_cast<std::size_t>(std::max(0, state.fixed.sidecar_restart_limit));
  return state.sidecar_restarts.with_lock([&](std::vector<std::chrono::steady_clock::time_point>& times) {
    std::erase_if(times, [&](auto t) { return now - t >= window; });
    if (times.size() >= limit) return false;
    times.push_back(now);
    return true;
  });
}

bool holds(AppState& state, int pid) {
  return state.syncthing_child.with_lock(
      [&](const std::optional<platform::ChildHandle>& child) { return child && child->pid() == pid; });
}

// Runs on the ended child's drain task. Only the child whose handle the slot still holds is
// started again: one taken out by "disconnect" or replaced by a sign-in stays ended.
void restart_if_held(shell::AppHandle& app, const syncthing::SidecarPlace& place, const std::string& api_key,
                     int pid) {
  AppState& state = app.state();
  std::lock_guard launch(state.sidecar_launch);
  if (!holds(state, pid) || !take_restart(state)) return;
  auto fresh = spawn_supervised(app, place, api_key);
  if (!fresh) return;
  state.syncthing_child.replace(std::move(*fresh));
}

Result<platform::ChildHandle> spawn_supervised(shell::AppHandle& app, const syncthing::SidecarPlace& place,
                                               const std::string& api_key) {
  // The pid is known only once the spawn returned; an end before that is never a restart request.
  auto pid = std::make_shared<std::atomic<int>>(0);
  syncthing::ExitCallback on_exit = [&app, place, api_key, pid](const platform::ChildExit& exit) {
    if (exit.code == restart_exit_code && pid->load() > 0) restart_if_held(app, place, api_key, pid->load());
  };
  auto launch = [&app](const platform::ChildCommand& command) { return app.spawn_child(command); };
  auto child = syncthing::spawn_sidecar(place, launch, app.runtime(), api_key, app.state().fixed.syncthing,
                                        std::move(on_exit));
  if (!child) return fail(child.error());
  pid->store(child->pid());
  return child;
}

// The steps of a launch; the caller holds the launch lock.
Result<int> launch_under_lock(shell::AppHandle& app, const std::string& api_key) {
  AppState& state = app.state();
  const syncthing::Settings& settings = state.fixed.syncthing;
  // An older child would keep the REST port and the database lock with an older key; so would
  // one that an earlier run of the agent left behind.
  if (auto old = state.syncthing_child.take()) (void)old->kill();
  const std::string stored_key = state.local_config.copy().syncthing_api_key;
  auto place = sidecar_place(app);
  if (!place) return fail(place.error());
  if (auto stopped = syncthing::stop_earlier_sidecars(*place, stored_key, settings); !stopped) return fail(stopped.error());
  if (auto free = syncthing::wait_gui_address_free(settings); !free) return fail(free.error());
  auto child = spawn_supervised(app, *place, api_key);
  if (!child) return fail(child.error());
  const int pid = child->pid();
  state.syncthing_child.replace(std::move(*child));
  return pid;
}

}  // namespace

Result<int> launch_sidecar(shell::AppHandle& app, const std::string& api_key) {
  std::lock_guard launch(app.state().sidecar_launch);
  return launch_under_lock(app, api_key);
}

Result<int> launch_stored_sidecar(shell::AppHandle& app, const std::string& api_key) {
  std::lock_guard launch(app.state().sidecar_launch);
  const creds::LocalConfig config = app.state().local_config.copy();
  if (!config.enrolled || config.syncthing_api_key != api_key) return fail("not_logged_in");
  return launch_under_lock(app, api_key);
}

std::unique_lock<std::mutex> hold_launches(shell::AppHandle& app) {
  return std::unique_lock<std::mutex>(app.state().sidecar_launch);
}

void stop_sidecar(shell::AppHandle& app, int pid) {
  AppState& state = app.state();
  std::lock_guard launch(state.sidecar_launch);
  state.syncthing_child.with_lock([&](std::optional<platform::ChildHandle>& child) {
    if (!child || child->pid() != pid) return;
    (void)child->kill();
    child.reset();
  });
}

Result<creds::LocalConfig> commit_while_held(shell::AppHandle& app, int pid,
                                             const std::function<Result<creds::LocalConfig>()>& commit) {
  AppState& state = app.state();
  std::lock_guard launch(state.sidecar_launch);
  if (!holds(state, pid)) return fail("syncthing_replaced: a later sign-in started another Syncthing");
  return commit();
}

void start_heartbeat(shell::AppHandle& app, std::string token) {
  AppState& state = app.state();
  // The earlier loop stops first, so the device never beats twice.
  state.heartbeat_loop.take();
  heartbeat::Settings settings;
  settings.pause = state.fixed.heartbeat_pause;
  settings.client = state.fixed.server_client;
  auto loop = heartbeat::start_loop(app.runtime(), server_base(state.fixed), std::move(token), std::move(settings));
  state.heartbeat_loop.replace(LoopStopper([loop]() mutable { loop.stop_and_wait(); }));
}

}  // namespace zv::commands
