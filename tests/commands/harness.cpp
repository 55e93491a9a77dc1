/*
 * Builds one test's agent: a temporary HOME, a credential store and known folders (the session's
 * real ones or in-memory fakes), storage over them, the shared state and a headless app. A call
 * goes through the command table and blocks on a condition variable until the reply callback has
 * fired once. new_run parks the old state and app in ended_runs_ and starts a fresh pair that
 * loads its record from the same storage. Teardown must go in order: end the app, then kill any
 * Syncthing still using the home's config folder, then drop the ended runs, then erase the system
 * store's two entries.
 */
#include "commands/harness.hpp"

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "commands/background.hpp"
#include "commands/handlers.hpp"
#include "creds/config_file.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/syncthing/processes.hpp"
#include "support/syncthing/test_syncthing.hpp"
#include "support/session/keyring_session.hpp"

namespace zv::test {

Harness::Harness(Services services, state::FixedValues fixed, creds::LocalConfig initial) {
  // HOME must exist before ScopedHome points the environment at it and before any known folder is
  // resolved against it.
  std::filesystem::create_directories(home());
  // Syncthing children inherit HOME; the XDG folders follow it.
  scoped_home_ = std::make_unique<ScopedHome>(home());
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  if (services == Services::system) {
    // The destructor deletes the agent's entries: never on a developer's own keyring.
    if (!inside_test_session()) throw std::runtime_error("the system store is only for the private test session");
    credentials_ = platform::system_credential_store();
    folders_ = platform::system_known_folders();
  } else {
    // The raw fake pointers are taken before ownership moves into the base-class members, so tests
    // can inject faults; they stay valid while those members own the objects.
    auto store = std::make_unique<platform::FakeCredentialStore>();
    fake_credentials_ = store.get();
    credentials_ = std::move(store);
    auto folders = std::make_unique<platform::FakeKnownFolders>(dir());
    folders->set(platform::KnownFolder::home, home());
    fake_folders_ = folders.get();
    folders_ = std::move(folders);
  }
  // Order matters: storage gets the store and folders by reference, so both must be set first, and
  // state and app below both need storage.
  storage_ = std::make_unique<creds::Storage>(*credentials_, *folders_);
  state_ = std::make_unique<AppState>(std::move(initial), std::move(fixed));
  app_ = std::make_unique<shell::HeadlessApp>(*state_, *storage_);
}

Harness::~Harness() {
  // Resetting the app first ends the held child, so the scan below finds only processes that were
  // dropped unheld, such as those left by new_run.
  app_.reset();  // kills the held child, stops the heartbeat, waits for the tasks
  // An ended run's drain task ends only with its child.
  auto left = syncthings_of_home();
  if (!left) ADD_FAILURE() << "the Syncthings of the test's home were not ended: " << left.error();
  // When the scan fails, value_or yields an empty list and nothing is killed; the failure is
  // already recorded above.
  for (int pid : left.value_or(std::vector<int>{})) ::kill(pid, SIGKILL);
  // Cleared only after the kill, since an ended run's drain task waits for its child to exit.
  ended_runs_.clear();
  // Nothing of a test stays in the session's keyring.
  if (!fake_credentials_) {
    for (const char* user : {"agent_token", "syncthing_api_key"}) {
      (void)credentials_->remove(platform::CredentialKey{"voroz.zoderi.dorodaz", user});
    }
  }
}

std::filesystem::path Harness::config_dir() const {
  auto roaming = folders_->resolve(platform::KnownFolder::roaming_data);
  // When roaming_data does not resolve this is an empty path, so config_file_text would look for a
  // config.json relative to the working directory.
  return roaming ? *roaming / "zoderi" / "zirora-vavizez" / "config" : std::filesystem::path();
}

std::string Harness::config_file_text() const {
  std::ifstream in(config_dir() / "config.json", std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// For config_dir R/zoderi/zirora-vavizez/config, R/zoderi is created, R/zoderi/zirora-vavizez is
// removed, and a plain file takes its name.
void Harness::block_config_dir() {
  auto parent = config_dir().parent_path();
  std::filesystem::create_directories(parent.parent_path());
  std::filesystem::remove_all(parent);
  std::ofstream(parent) << "not a folder";
}

std::string Harness::config_dir_error() {
  auto dir = creds::config_dir(*storage_);
  // The marker string lets a test compare one value whether or not config_dir failed.
  return dir ? "<config_dir works>" : dir.error();
}

CallOutcome Harness::call(const std::string& name, const std::string& args, std::chrono::seconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    CallOutcome outcome;
  };
  // Shared through a shared_ptr so a callback that fires after the wait has timed out still writes
  // to live memory.
  auto shared = std::make_shared<Shared>();
  shell::CallPayload payload{shell::CallPayload::Kind::json, args};
  bool taken = commands::handlers(*app_, name, payload, [shared](Result<std::string> result) {
    std::lock_guard lock(shared->mutex);
    // Counting every answer lets a test see a command that replied more than once; answer keeps
    // only the last.
    ++shared->outcome.answers;
    shared->outcome.answer = std::move(result);
    shared->changed.notify_all();
  });
  // The lock is taken only after handlers returns, so a callback run synchronously inside handlers
  // does not deadlock.
  std::unique_lock lock(shared->mutex);
  shared->outcome.taken = taken;
  if (taken) {
    // The predicate covers an answer that came before the wait began and spurious wakeups; on
    // timeout the outcome is returned with answer still empty.
    if (!shared->changed.wait_for(lock, limit, [&] { return shared->outcome.answers > 0; })) {
      ADD_FAILURE() << name << " got no answer within " << limit.count() << " s";
    }
  }
  return shared->outcome;
}

std::string Harness::answer(const std::string& name, const std::string& args) {
  CallOutcome outcome = call(name, args);
  // No answer means the name was not taken or the wait timed out.
  if (!outcome.answer) return "<no answer>";
  if (!*outcome.answer) return "error: " + outcome.answer->error();
  return **outcome.answer;
}

int Harness::held_pid() {
  // Read under the state's own lock so a launch or disconnect on another thread cannot swap the
  // child mid-read.
  return state_->syncthing_child.with_lock(
      [](const std::optional<platform::ChildHandle>& child) { return child ? child->pid() : 0; });
}

void Harness::hold_syncthing(platform::ChildHandle child) { state_->syncthing_child.replace(std::move(child)); }

void Harness::new_run() {
  // The handle is dropped, not killed: the process runs on, as after the agent's end.
  { auto left_running = state_->syncthing_child.take(); }
  state_->heartbeat_loop.take();
  // The new run keeps the same fixed values but reads its record back from storage rather than
  // copying the old state's.
  auto next_state = std::make_unique<AppState>(creds::load_config(*storage_), state_->fixed);
  auto next_app = std::make_unique<shell::HeadlessApp>(*next_state, *storage_);
  // std::exchange installs the new state and app and hands the old ones to ended_runs_, which
  // keeps them alive while their tasks wait on a child that may still run.
  ended_runs_.emplace_back(std::exchange(state_, std::move(next_state)), std::exchange(app_, std::move(next_app)));
}

std::string Harness::launch_at_start() {
  auto launched = commands::launch_stored_sidecar(*app_, state_->local_config.copy().syncthing_api_key);
  return launched ? "" : launched.error();
}

Result<std::vector<int>> Harness::syncthings_of_home() const {
  // Matching on the config folder's syncthing path catches every Syncthing on this home, whoever
  // launched it.
  return processes_with_argument((config_dir() / "syncthing").string());
}

Result<std::vector<int>> Harness::first_syncthings_of_home(std::chrono::milliseconds limit) const {
  // Starts empty so a limit that passes with nothing found returns an empty list, not an error.
  Result<std::vector<int>> scan = std::vector<int>{};
  (void)eventually(
      [&] {
        scan = syncthings_of_home();
        // Stops at the first scan that errs or finds a process; eventually's own result is dropped
        // because scan already carries the outcome.
        return !scan || !scan->empty();
      },
      limit);
  return scan;
}

creds::LocalConfig enrolled_config(const std::string& api_key) {
  creds::LocalConfig config;
  config.enrolled = true;
  config.device_id = happy_device_id;
  config.device_name = "PC Ana";
  config.folder_id = std::string(happy_folder_id);
  config.server_device_id = std::string(happy_server_device_id);
  config.server_addresses = {std::string(happy_server_address)};
  config.syncthing_api_key = api_key;
  return config;
}

std::vector<std::string> key_order(const std::string& json_text) {
  std::vector<std::string> keys;
  // Parsing without exceptions turns bad text into a discarded value, which is not an object, so
  // the result is an empty list; ordered_json keeps keys in written order.
  auto value = nlohmann::ordered_json::parse(json_text, nullptr, false);
  if (!value.is_object()) return keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace zv::test
