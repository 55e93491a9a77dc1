/*
 * A windowless application handle for tests. One mutex guards every mutable field. The scripting
 * calls fill a queue or set one-shot failures, and the AppHandle overrides either consume those or
 * append to records that the getters copy out. Child spawning always goes to the platform. The
 * executable path goes to the platform unless one was set. The installer start reaches the system
 * only after use_system_installer_start. The destructor empties the shared state's child and
 * heartbeat slots, so the runtime, destroyed after it, is not left waiting on their tasks.
 */
#include "shell/headless/headless_app.hpp"

#include "platform/installer.hpp"
#include "state/app_state.hpp"

namespace zv::shell {

HeadlessApp::HeadlessApp(AppState& state, const creds::Storage& storage, updater::Settings updater_settings)
    : state_(state), storage_(storage), updater_settings_(std::move(updater_settings)) {}

HeadlessApp::~HeadlessApp() {
  // The run time waits for its tasks: the child's output task ends only with the child, and the
  // heartbeat loop only when stopped.
  if (auto child = state_.syncthing_child.take()) (void)child->kill();
  // Taking the optional out and letting the temporary die runs LoopStopper's destructor, which
  // calls its stop function once.
  state_.heartbeat_loop.take();
}

void HeadlessApp::record(std::string request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

// Each getter returns a copy made under the lock, so a test can read while other threads keep
// recording.
std::vector<std::string> HeadlessApp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> HeadlessApp::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::filesystem::path> HeadlessApp::installers() const {
  std::lock_guard lock(mutex_);
  return installers_;
}

void HeadlessApp::script_picker(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  picker_answers_.push_back(std::move(answer));
}

void HeadlessApp::script_open_failure(std::string text) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(text);
}

void HeadlessApp::script_installer_failure(std::string text) {
  std::lock_guard lock(mutex_);
  installer_failure_ = std::move(text);
}

void HeadlessApp::use_system_installer_start() {
  std::lock_guard lock(mutex_);
  system_installer_start_ = true;
}

void HeadlessApp::set_executable(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(path);
}

Result<platform::SpawnedChild> HeadlessApp::spawn_child(const platform::ChildCommand& command) {
  return platform::spawn_child(command);
}

// The inner scope releases the lock before the platform call, so that call never runs under the
// mutex.
Result<std::filesystem::path> HeadlessApp::current_executable() {
  {
    std::lock_guard lock(mutex_);
    if (executable_) return *executable_;
  }
  return platform::current_executable();
}

// Answers leave in the order they were scripted; an empty queue looks the same as a cancelled
// picker.
std::optional<std::string> HeadlessApp::pick_folder() {
  std::lock_guard lock(mutex_);
  if (picker_answers_.empty()) return std::nullopt;
  auto answer = std::move(picker_answers_.front());
  picker_answers_.pop_front();
  return answer;
}

Result<void> HeadlessApp::open_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  // std::exchange clears the scripted failure, so it hits one call only: script_open_failure("x")
  // then two opens gives a failure "x" and then one recorded path.
  if (auto failure = std::exchange(open_failure_, std::nullopt)) return fail(*failure);
  opened_.push_back(path);
  return {};
}

Result<void> HeadlessApp::start_installer(const updater::InstallerFile& installer) {
  std::lock_guard lock(mutex_);
  // The scripted failure is checked first, so it wins even when the system start is enabled.
  if (auto failure = std::exchange(installer_failure_, std::nullopt)) return fail(*failure);
  if (system_installer_start_) {
    // A refusal from the system returns before recording, so installers() lists only accepted
    // starts; this call runs while the mutex is held.
    if (auto started = platform::start_installer(installer.path, installer.kind, {}); !started) return started;
  }
  installers_.push_back(installer.path);
  return {};
}

void HeadlessApp::show_main_window() { record("show"); }
void HeadlessApp::hide_main_window() { record("hide"); }
void HeadlessApp::focus_main_window() { record("focus"); }
// exit(3) is recorded as "exit 3".
void HeadlessApp::exit(int code) { record("exit " + std::to_string(code)); }

}  // namespace zv::shell
