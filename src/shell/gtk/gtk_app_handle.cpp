// The GTK shell's facilities behind AppHandle: the platform's launcher, opener and installer start,
// the GTK folder picker and the window "main".
#include "shell/gtk/gtk_app_handle.hpp"

#include "platform/child_process.hpp"
#include "platform/installer.hpp"
#include "platform/opener.hpp"
#include "shell/gtk/end_process.hpp"
#include "shell/gtk/folder_picker.hpp"

namespace zv::shell::gtk {

// The handle creates and owns its runtime, so the runtime lives exactly as long as the handle;
// `storage` is only pointed to.
GtkAppHandle::GtkAppHandle(std::shared_ptr<AppState> state, const creds::Storage* storage,
                           updater::Settings updater_settings)
    : state_(std::move(state)),
      storage_(storage),
      updater_settings_(std::move(updater_settings)),
      runtime_(std::make_unique<runtime::Runtime>()) {}

Result<platform::SpawnedChild> GtkAppHandle::spawn_child(const platform::ChildCommand& command) {
  return platform::spawn_child(command);
}

Result<std::filesystem::path> GtkAppHandle::current_executable() { return platform::current_executable(); }

std::optional<std::string> GtkAppHandle::pick_folder() { return gtk::pick_folder(); }

Result<void> GtkAppHandle::open_path(const std::string& path) { return platform::open_with_default_handler(path); }

Result<void> GtkAppHandle::start_installer(const updater::InstallerFile& installer) {
  return platform::start_installer(installer.path, installer.kind, {});
}

// Before set_main_window these requests do nothing; the Result of show, hide or set_focus is
// discarded, matching the rule that callers ignore window failures.
void GtkAppHandle::show_main_window() {
  if (main_) (void)main_->show();
}

void GtkAppHandle::hide_main_window() {
  if (main_) (void)main_->hide();
}

void GtkAppHandle::focus_main_window() {
  if (main_) (void)main_->set_focus();
}

// Never returns: end_process flushes the streams and quick-exits, so no destructor runs, the
// runtime's wait on its tasks included.
void GtkAppHandle::exit(int code) { end_process(code); }

}  // namespace zv::shell::gtk
