// What the shell offers to start-up and the setup hook: the application builder, tray icons,
// the window by label. No GTK type appears here; src/shell/gtk/ implements it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/builtin_config.hpp"
#include "shell/app_handle.hpp"
#include "shell/call.hpp"

namespace zv {
struct AppState;
}
namespace zv::creds {
class Storage;
}

namespace zv::shell {

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct Menu {
  std::vector<MenuItem> items;
};

// Runs on the UI thread with the item id of the chosen entry.
using MenuHandler = std::function<void(AppHandle& app, const std::string& item_id)>;

struct TrayIconSpec {
  std::optional<std::string> id;  // none: the shell picks one
  config::Image image;
  std::optional<Menu> menu;
  MenuHandler on_menu;
  std::optional<std::string> tooltip;
};

enum class WindowEventKind { close_requested, other };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

// A window of the shell; failures of show, hide and focus are reported, callers may ignore them.
class Window {
 public:
  virtual ~Window() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  // Runs on the UI thread for every event of the window.
  virtual void on_event(std::function<void(WindowEvent&)> handler) = 0;
};

// The application being started, as the setup hook sees it. UI thread only.
class Application {
 public:
  virtual ~Application() = default;
  virtual AppHandle& handle() = 0;
  virtual AppState& state() = 0;
  virtual const config::Image* default_window_icon() const = 0;
  // The shell keeps the icon, its menu and its handler for the life of the process.
  virtual Result<void> add_tray_icon(TrayIconSpec spec) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;  // nullptr when absent
};

using SetupHook = std::function<Result<void>(Application& app)>;
// The second launch's arguments and working folder, on the running agent's UI thread.
using SecondInstanceHandler =
    std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;

enum class Facility { child_process, dialogs, opener, updater, process, single_instance };

// The application builder; the shell initialises the facilities in the order they were added.
struct Builder {
  std::vector<Facility> facilities;
  bool opener_link_handling = false;
  SecondInstanceHandler on_second_instance;
  std::shared_ptr<AppState> state;
  const creds::Storage* storage = nullptr;  // outlives the application
  CommandHandler commands;
  SetupHook setup;
  // Test seam: runs on the UI thread when the first page has finished loading.
  std::function<void()> on_first_page_load;

  Builder& plugin(Facility facility) {
    facilities.push_back(facility);
    return *this;
  }
};

// Builds the application and runs its event loop on the calling thread. Does not return while
// the application runs: the process ends inside (exit request, a second launch's hand-over, a
// fatal stop after the window exists). Returns only with an error of building the application.
Result<void> run_application(Builder builder, config::BuiltInConfig config);

}  // namespace zv::shell
