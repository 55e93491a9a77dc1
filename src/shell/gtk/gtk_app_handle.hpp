// The application handle of the GTK shell: the facilities commands and hooks reach, the window
// "main" once it exists, and the exit.
#pragma once

#include <memory>

#include "shell/app_handle.hpp"
#include "shell/application.hpp"

namespace zv::shell::gtk {

class GtkAppHandle final : public AppHandle {
 public:
  // `storage` outlives the handle.
  GtkAppHandle(std::shared_ptr<AppState> state, const creds::Storage* storage, updater::Settings updater_settings);

  // Window requests go to `window` from now on; before, they do nothing.
  void set_main_window(std::shared_ptr<Window> window) { main_ = std::move(window); }

  AppState& state() override { return *state_; }
  runtime::Runtime& runtime() override { return *runtime_; }
  const creds::Storage& storage() override { return *storage_; }
  Result<platform::SpawnedChild> spawn_child(const platform::ChildCommand& command) override;
  Result<std::filesystem::path> current_executable() override;
  std::optional<std::string> pick_folder() override;
  Result<void> open_path(const std::string& path) override;
  const updater::Settings& updater_settings() const override { return updater_settings_; }
  Result<void> start_installer(const updater::InstallerFile& installer) override;
  void show_main_window() override;
  void hide_main_window() override;
  void focus_main_window() override;
  void exit(int code) override;

 private:
  std::shared_ptr<AppState> state_;
  const creds::Storage* storage_;
  updater::Settings updater_settings_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::shared_ptr<Window> main_;
};

}  // namespace zv::shell::gtk
