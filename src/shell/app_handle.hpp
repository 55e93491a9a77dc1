// What commands and hooks reach of the shell: its facilities, the window "main" and the exit.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/child_process.hpp"
#include "runtime/runtime.hpp"
#include "updater/update.hpp"

namespace zv {
struct AppState;
}
namespace zv::creds {
class Storage;
}

namespace zv::shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual AppState& state() = 0;
  virtual runtime::Runtime& runtime() = 0;

  // The credential store and the known folders (home among them), with the lock that orders
  // overlapping saves of config.json; one per process.
  virtual const creds::Storage& storage() = 0;

  // child-process launcher
  virtual Result<platform::SpawnedChild> spawn_child(const platform::ChildCommand& command) = 0;
  virtual Result<std::filesystem::path> current_executable() = 0;

  // native dialogs: blocks the UI thread until the picker closes; a path or a file URL, or
  // nullopt when cancelled.
  virtual std::optional<std::string> pick_folder() = 0;

  // opener: hands the path to the system's default handler.
  virtual Result<void> open_path(const std::string& path) = 0;

  // updater
  virtual const updater::Settings& updater_settings() const = 0;
  virtual Result<void> start_installer(const updater::InstallerFile& installer) = 0;

  // the window "main"; failures are ignored by every caller
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  virtual void focus_main_window() = 0;

  // ends the process at once with this code: output is flushed, but no destructor or clean-up
  // runs, so running tasks stop where they are (the headless backend only records the request)
  virtual void exit(int code) = 0;
};

}  // namespace zv::shell
