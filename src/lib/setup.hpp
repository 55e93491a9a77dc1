// The setup hook and the handlers of the tray menu, the window and second launches.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "shell/application.hpp"

namespace zv::lib {

// UI thread, once, when the event loop is ready.
Result<void> setup_app(shell::Application& app);

// UI thread.
void on_tray_menu_event(shell::AppHandle& app, const std::string& item_id);
void on_main_window_event(shell::Window& window, shell::WindowEvent& event);
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// A detached task: starts Syncthing with the stored key and keeps its handle.
void launch_sidecar_at_start(shell::AppHandle& app, std::string api_key);

}  // namespace zv::lib
