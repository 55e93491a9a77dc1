// save_config under overlapping saves and under a SIGKILL mid-save: config.json always holds one
// complete record, and the API key's entry matches the record of the last save.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "creds/config_file.hpp"
#include "creds/config_text.hpp"
#include "creds/credential_entry.hpp"
#include "platform/fake/credential_store.hpp"
#include "platform/fake/known_folders.hpp"
#include "support/session/temp_dir.hpp"

extern char** environ;

namespace zv::creds {
namespace {

namespace fs = std::filesystem;

// Records of different lengths, so a mix of two would not parse or would not match its name.
LocalConfig record(const std::string& name, int n) {
  LocalConfig config;
  config.enrolled = n % 2 == 0;
  config.device_id = n;
  config.device_name = name;
  config.sync_folder_path = "/home/zo/" + std::string(static_cast<std::size_t>(n % 97), 'p');
  for (int i = 0; i < n % 13; ++i) config.server_addresses.push_back("tcp://192.0.2." + std::to_string(i) + ":22000");
  config.syncthing_api_key = "key-" + name;
  return config;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file holds exactly the record its device name announces.
::testing::AssertionResult complete_record(const std::string& text) {
  auto config = read_config_text(text);
  if (!config) return ::testing::AssertionFailure() << "unreadable: " << config.error() << "\n" << text;
  LocalConfig expected = record(config->device_name, static_cast<int>(config->device_id));
  expected.syncthing_api_key.clear();
  if (*config != expected) return ::testing::AssertionFailure() << "a mixed record:\n" << text;
  return ::testing::AssertionSuccess();
}

fs::path config_file(const fs::path& root) {
  return root / "roaming" / "zoderi" / "zirora-vavizez" / "config" / "config.json";
}

TEST(SaveConfig, OverlappingSavesLeaveOneCompleteRecordMatchingTheEntry) {
  test::TempDir temp;
  platform::FakeKnownFolders folders(temp.path());
  platform::FakeCredentialStore store;
  Storage storage(store, folders);
  ASSERT_TRUE(save_config(storage, record("start", 0)));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done) {
      auto text = read_text(config_file(temp.path()));
      ASSERT_TRUE(text);
      ASSERT_TRUE(complete_record(*text));
      ++reads;
    }
  });
  constexpr int threads = 4;
  constexpr int saves = 250;
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < saves; ++i) {
        if (!save_config(storage, record("t" + std::to_string(t) + "-" + std::to_string(i), i))) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, 0);
  auto text = read_text(config_file(temp.path()));
  ASSERT_TRUE(text);
  ASSERT_TRUE(complete_record(*text));
  auto last = read_config_text(*text).value();
  EXPECT_EQ(read_entry(store, api_key_user), "key-" + last.device_name)
      << "the entry must hold the key of the record in the file";
  EXPECT_EQ(last.device_id, saves - 1) << "the file holds one thread's last save";
}

// The child: saves in a loop until it is killed. Run only by KilledMidSave below.
TEST(SaveConfigChild, DISABLED_SavesForever) {
  const char* root = std::getenv("ZV_SAVE_LOOP_ROOT");
  const char* tag = std::getenv("ZV_SAVE_LOOP_TAG");
  ASSERT_NE(root, nullptr);
  ASSERT_NE(tag, nullptr);
  platform::FakeKnownFolders folders{fs::path(root)};
  platform::FakeCredentialStore store;
  Storage storage(store, folders);
  for (int n = 0;; ++n) ASSERT_TRUE(save_config(storage, record(std::string(tag) + "-" + std::to_string(n), n)));
}

// Kills and reaps the child whatever the test's outcome, so no saver outlives the test.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) kill_and_wait();
  }
  pid_t pid() const { return pid_; }
  int kill_and_wait() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(std::exchange(pid_, -1), &status, 0);
    return status;
  }

 private:
  pid_t pid_;
};

pid_t start_child(const fs::path& root, const std::string& tag) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=SaveConfigChild.DISABLED_SavesForever",
                                   "--gtest_also_run_disabled_tests"};
  std::vector<std::string> env = {"ZV_SAVE_LOOP_ROOT=" + root.string(), "ZV_SAVE_LOOP_TAG=" + tag};
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The files beside config.json that are not config.json: temporaries of a save.
std::size_t temporaries_beside(const fs::path& file) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) count += entry.path() != file;
  return count;
}

TEST(SaveConfig, KilledMidSaveLeavesTheOldOrTheNewRecordAndNoTemporary) {
  test::TempDir temp;
  std::mt19937 random(12345);
  const fs::path file = config_file(temp.path());
  std::size_t left_by_a_kill = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string tag = "round" + std::to_string(round);
    Child child(start_child(temp.path(), tag));
    ASSERT_GT(child.pid(), 0);
    // Wait for this child's first save, then kill it at a random moment of its loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto text = read_text(file);
      auto config = text ? read_config_text(*text) : fail("absent");
      if (config && config->device_name.starts_with(tag + "-")) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child saved nothing";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(1, 40)(random)));
    const int status = child.kill_and_wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself: " << status;
    auto text = read_text(file);
    ASSERT_TRUE(text) << "round " << round;
    ASSERT_TRUE(complete_record(*text)) << "round " << round;
    // The one killed mid-way may have left its own; every earlier one was swept by a later save.
    const std::size_t left = temporaries_beside(file);
    ASSERT_LE(left, 1u) << "round " << round;
    left_by_a_kill += left;
  }
  std::cout << "kills that left a temporary until the next save: " << left_by_a_kill << " of 300\n";

  // The agent's next save sweeps what the last kill left.
  platform::FakeKnownFolders folders(temp.path());
  platform::FakeCredentialStore store;
  Storage storage(store, folders);
  ASSERT_TRUE(save_config(storage, record("after", 2)));
  EXPECT_EQ(temporaries_beside(file), 0u);
  EXPECT_TRUE(complete_record(*read_text(file)));
}

}  // namespace
}  // namespace zv::creds
