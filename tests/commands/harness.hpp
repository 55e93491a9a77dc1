// What the command tests share: a temporary folder and HOME, the storage (the real Secret Service
// and known folders, or in-memory fakes for injected faults), the shared state, a headless shell
// and a call through the command table that waits for its one answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "creds/local_config.hpp"
#include "creds/storage.hpp"
#include "platform/credential_store.hpp"
#include "platform/fake/credential_store.hpp"
#include "platform/fake/known_folders.hpp"
#include "platform/known_folders.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "state/fixed_values.hpp"
#include "support/syncthing/temp_folder.hpp"

namespace zv::test {

enum class Services { system, fake };

// One call's outcome: how often it was answered, and the last answer.
struct CallOutcome {
  bool taken = false;
  int answers = 0;
  std::optional<Result<std::string>> answer;
};

class Harness {
 public:
  // system: the session's Secret Service, the known folders of HOME (a folder of the test);
  // fake: an in-memory store and known folders under the test's folder.
  explicit Harness(Services services, state::FixedValues fixed = {},
                   creds::LocalConfig initial = {});
  ~Harness();

  const std::filesystem::path& dir() const { return tmp_.path(); }
  std::filesystem::path home() const { return tmp_.path() / "home"; }
  std::filesystem::path config_dir() const;  // where config.json lies
  std::string config_file_text() const;      // "" when absent
  // Makes the configuration folder impossible to create: a file stands where its parent should be.
  void block_config_dir();
  // What config_dir fails with then.
  std::string config_dir_error();

  creds::Storage& storage() { return *storage_; }
  platform::CredentialStore& credentials() { return *credentials_; }
  platform::FakeCredentialStore* fake_credentials() { return fake_credentials_; }
  platform::FakeKnownFolders* fake_folders() { return fake_folders_; }
  AppState& state() { return *state_; }
  shell::HeadlessApp& app() { return *app_; }

  // Through handlers, as the shell calls it; waits up to `limit` for the answer.
  CallOutcome call(const std::string& name, const std::string& args = "{}",
                   std::chrono::seconds limit = std::chrono::seconds(150));
  // The answer's text, or the error text prefixed with "error: ".
  std::string answer(const std::string& name, const std::string& args = "{}");

  // The pid of the child held in syncthing_child, or 0.
  int held_pid();
  // Puts `child` in syncthing_child, as a launch does: REST calls then trust only its sockets.
  void hold_syncthing(platform::ChildHandle child);

  // Ends this run of the agent the way "Quitter", a crash or a SIGKILL do: its Syncthing keeps
  // running, unheld. A new run then starts on the same HOME and credentials with the record
  // loaded from them, as run() loads it; nothing is launched yet (see launch_at_start).
  void new_run();
  // What the start-up does while enrolled: a launch with the stored key. Its failure text, or "".
  std::string launch_at_start();
  // The processes that run Syncthing on this agent's home, whoever started them; an error when
  // /proc cannot be read. A child whose launch has just returned may not show yet (see below).
  Result<std::vector<int>> syncthings_of_home() const;
  // The first scan of the home that finds any Syncthing, within `limit`: a launch returns before
  // its child's exec has ended, and until then the child has no command line to find. Whatever
  // else runs on the home shows at once. Empty when nothing appeared.
  Result<std::vector<int>> first_syncthings_of_home(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  TempFolder tmp_;
  std::unique_ptr<ScopedHome> scoped_home_;
  std::unique_ptr<platform::CredentialStore> credentials_;
  std::unique_ptr<platform::KnownFolders> folders_;
  platform::FakeCredentialStore* fake_credentials_ = nullptr;
  platform::FakeKnownFolders* fake_folders_ = nullptr;
  std::unique_ptr<creds::Storage> storage_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<shell::HeadlessApp> app_;
  // Ended runs: their run times wait for the drain of a child that may still run.
  std::vector<std::pair<std::unique_ptr<AppState>, std::unique_ptr<shell::HeadlessApp>>> ended_runs_;
};

// An enrolled record as the happy fake service's sign-in leaves it.
creds::LocalConfig enrolled_config(const std::string& api_key = "k");

// The keys of a JSON object in the order written.
std::vector<std::string> key_order(const std::string& json_text);

}  // namespace zv::test
