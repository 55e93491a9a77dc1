// The setup hook, the tray menu, the window's close request and second launches.
#include "lib/setup.hpp"

#include "commands/background.hpp"
#include "creds/agent_token.hpp"
#include "state/app_state.hpp"

namespace zv::lib {

// A failure up to and including the tray icon fails the whole setup; past that point, a missing
// enrollment or token just skips background work.
Result<void> setup_app(shell::Application& app) {
  shell::Menu menu{{{"show", "Afficher", true}, {"quit", "Quitter", true}}};
  const config::Image* icon = app.default_window_icon();
  // Without a default icon there can be no tray icon, so setup stops before it creates one.
  if (!icon) return fail("no default window icon");
  shell::TrayIconSpec spec;
  spec.image = *icon;
  spec.menu = std::move(menu);
  spec.on_menu = &on_tray_menu_event;
  if (auto created = app.add_tray_icon(std::move(spec)); !created) return created;

  if (auto window = app.window("main")) {
    // The handler stored on the window holds only a weak pointer, so it does not keep the window
    // alive, and an event that arrives after the window is gone is ignored.
    std::weak_ptr<shell::Window> handle = window;
    window->on_event([handle](shell::WindowEvent& event) {
      if (auto w = handle.lock()) on_main_window_event(*w, event);
    });
  }

  const creds::LocalConfig config = app.state().local_config.copy();
  // An agent that is not enrolled, or has no stored token, starts neither the sidecar nor the
  // heartbeat.
  if (!config.enrolled) return {};
  auto token = creds::load_agent_token(app.handle().storage());
  if (!token) return {};
  shell::AppHandle& handle = app.handle();
  // The handle is captured by reference and the API key by copy, so `config` may go out of scope
  // before the task runs.
  handle.runtime().spawn([&handle, key = config.syncthing_api_key] { launch_sidecar_at_start(handle, key); });
  commands::start_heartbeat(handle, std::move(*token));
  return {};
}

void on_tray_menu_event(shell::AppHandle& app, const std::string& item_id) {
  if (item_id == "show") {
    app.show_main_window();
    app.focus_main_window();
  } else if (item_id == "quit") {
    // The tray's quit item is the one exit path here: closing the window only hides it.
    app.exit(0);
  }
}

void on_main_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::close_requested) return;
  // The close is cancelled and the window is hidden, so the app keeps running in the tray; a
  // failed hide is ignored.
  event.prevent_close();
  (void)window.hide();
}

// The second launch's arguments and working directory are not used; it only brings the existing
// window forward.
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  app.show_main_window();
  app.focus_main_window();
}

void launch_sidecar_at_start(shell::AppHandle& app, std::string api_key) {
  // Replaces a Syncthing that an earlier run left running with a child held and watched here;
  // a failure is dropped.
  (void)commands::launch_stored_sidecar(app, api_key);
}

}  // namespace zv::lib
