#include "syncthing/sidecar.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/system_error.hpp"
#include "runtime/runtime.hpp"
#include "syncthing/sidecar_path.hpp"

namespace zv::syncthing {
namespace {

constexpr const char* sidecar_name = "syncthing";

}  // namespace

std::vector<std::string> sidecar_arguments(const std::string& home, const Settings& settings) {
  return {"serve",        "--home",       home,          "--gui-address",
          settings.gui_address, "--no-browser", "--no-restart", "--no-upgrade"};
}

std::filesystem::path sidecar_home(const SidecarPlace& place) { return place.config_dir / sidecar_name; }

Result<std::filesystem::path> sidecar_program(const SidecarPlace& place) {
  auto program = sidecar_path(place.executable.string(), sidecar_name, native_path_style());
  if (!program) return fail(program.error());
  return std::filesystem::path(*program);
}

Result<platform::ChildHandle> spawn_sidecar(const SidecarPlace& place, const ChildLauncher& launch,
                                            runtime::Runtime& runtime, const std::string& api_key,
                                            const Settings& settings, ExitCallback on_exit) {
  const std::filesystem::path home = sidecar_home(place);
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  if (ec) return fail(platform::system_error_text(ec));

  auto program = sidecar_program(place);
  if (!program) return fail(program.error());

  platform::ChildCommand command;
  command.program = *program;
  command.args = sidecar_arguments(home.string(), settings);
  // The key stays off the command line, which every local user can read. Without
  // STMONITORED, "serve" forks a monitor and a kill of the handle orphans the inner process.
  command.env = {{"STGUIAPIKEY", api_key}, {"STMONITORED", "yes"}};
  // Quitting the agent leaves Syncthing running; only "disconnect" stops it.
  command.outlives_parent = true;

  auto child = launch(command);
  if (!child) return fail(child.error());

  // std::function wants a copyable task; the event channel is move-only.
  auto events = std::make_shared<platform::ChildEvents>(std::move(child->events));
  runtime.spawn([events, on_exit = std::move(on_exit)] {
    drain_sidecar_output(std::move(*events), on_exit);
  });
  return std::move(child->handle);
}

void drain_sidecar_output(platform::ChildEvents events, ExitCallback on_exit) {
  while (auto event = events.receive()) {
    if (event->kind == platform::ChildEvent::Kind::exit && on_exit) {
      try {
        on_exit(event->exit);
      } catch (...) {
        // nothing may escape a detached task
      }
    }
  }
}

}  // namespace zv::syncthing
