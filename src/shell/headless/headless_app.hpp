// An application handle without a window, for tests: scripted picker answers, a recording opener,
// the real child-process launcher and run time, a recording (or the system's) installer start, and
// a record of window requests and exits.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace zv::shell {

class HeadlessApp final : public AppHandle {
 public:
  // The state, the storage and the settings must outlive the handle.
  HeadlessApp(AppState& state, const creds::Storage& storage,
              updater::Settings updater_settings = {});
  ~HeadlessApp() override;

  // What the window and process requests did, in order: "show", "hide", "focus", "exit 0".
  std::vector<std::string> requests() const;
  // Paths handed to the opener, in order.
  std::vector<std::string> opened() const;
  // Installers handed to the system, in order.
  std::vector<std::filesystem::path> installers() const;

  // The next picker calls answer these, first in first out; when none is left the picker is
  // cancelled (nullopt). A folder URL may be scripted as well as a path.
  void script_picker(std::optional<std::string> answer);
  // The opener's next call fails with this text instead of recording the path.
  void script_open_failure(std::string text);
  // The next installer start fails with this text (the system refused it) instead of recording.
  void script_installer_failure(std::string text);
  // From now on installers also go to the system's own start, which may refuse them.
  void use_system_installer_start();
  // The executable whose folder holds the "syncthing" beside it; default: the running program.
  void set_executable(std::filesystem::path path);

  AppState& state() override { return state_; }
  runtime::Runtime& runtime() override { return runtime_; }
  const creds::Storage& storage() override { return storage_; }

  Result<platform::SpawnedChild> spawn_child(const platform::ChildCommand& command) override;
  Result<std::filesystem::path> current_executable() override;
  std::optional<std::string> pick_folder() override;
  Result<void> open_path(const std::string& path) override;
  const updater::Settings& updater_settings() const override { return updater_settings_; }
  Result<void> start_installer(const updater::InstallerFile& installer) override;
  void show_main_window() override;
  void hide_main_window() override;
  void focus_main_window() override;
  // Recorded only: the test process goes on.
  void exit(int code) override;

 private:
  void record(std::string request);

  AppState& state_;
  const creds::Storage& storage_;
  updater::Settings updater_settings_;

  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> installers_;
  std::deque<std::optional<std::string>> picker_answers_;
  std::optional<std::string> open_failure_;
  std::optional<std::string> installer_failure_;
  bool system_installer_start_ = false;
  std::optional<std::filesystem::path> executable_;

  // Declared last so it is destroyed first: no task outlives the members it uses.
  runtime::Runtime runtime_;
};

}  // namespace zv::shell
