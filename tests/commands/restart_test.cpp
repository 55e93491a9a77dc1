// The Syncthing child held in syncthing_child is started again when it asks for it (exit code 3),
// with the same key and home, a bounded number of times; any other end is left alone.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <thread>

#include "commands/background.hpp"
#include "commands/harness.hpp"
#include "http/client.hpp"
#include "support/syncthing/processes.hpp"
#include "support/syncthing/syncthing_home.hpp"
#include "support/syncthing/test_syncthing.hpp"

namespace zv::commands {
namespace {

using test::Harness;
using test::Services;

// A fixed API key that the test sends itself in X-API-Key, so a child that answers is running with
// this key.
constexpr const char* key = "RestartTestKey0123456789abcdefgh";

class Restart : public ::testing::Test {
 protected:
  // Starts a harness with the given restart budget, launches Syncthing with the key, waits until
  // it answers and records its device id for later comparison.
  void start(int limit) {
    state::FixedValues fixed;
    fixed.syncthing = test::settings_for_port(test::free_port());
    fixed.sidecar_restart_limit = limit;
    h_ = std::make_unique<Harness>(Services::fake, fixed);
    ASSERT_TRUE(launch_sidecar(h_->app(), key));
    ASSERT_TRUE(answers());
    first_id_ = my_id();
  }

  Result<http::Response> rest(http::Method method, const std::string& path) {
    http::Client client;
    http::Request request;
    request.method = method;
    request.url = h_->state().fixed.syncthing.base + path;
    request.headers = {{"X-API-Key", key}};
    return client.send(request);
  }
  // Polls the status endpoint for up to 60 seconds until it answers 200 to the key.
  bool answers() {
    return test::eventually([&] { auto r = rest(http::Method::get, "/rest/system/status"); return r && r->status == 200; },
                            std::chrono::seconds(60));
  }
  std::string my_id() {
    auto r = rest(http::Method::get, "/rest/system/status");
    // A failed request gives an empty id.
    return r ? nlohmann::json::parse(r->body, nullptr, false).value("myID", "") : "";
  }
  // Asks the held child to restart and waits for it to end.
  void ask_restart() {
    // The pid is taken before the request, so the wait below is on the old child ending, not on
    // whichever child is held later.
    int pid = h_->held_pid();
    auto r = rest(http::Method::post, "/rest/system/restart");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error());
    ASSERT_TRUE(test::eventually([&] { return !test::process_exists(pid); }, std::chrono::seconds(30)));
  }
  // Lists processes whose arguments contain this harness's Syncthing home, so any process of that
  // home shows up.
  Result<std::vector<int>> children() { return test::processes_with_argument((h_->config_dir() / "syncthing").string()); }

  std::unique_ptr<Harness> h_;
  std::string first_id_;
};

TEST_F(Restart, AChildThatAsksIsRunningAgainWithTheSameKeyAndHome) {
  start(3);
  int before = h_->held_pid();
  ask_restart();
  // A new held pid shows that the restart happened; the same myID below shows that the same home
  // was reused.
  ASSERT_TRUE(test::eventually([&] { return h_->held_pid() != before; }, std::chrono::seconds(10)));
  ASSERT_TRUE(answers()) << "the new child answers with the same key";
  EXPECT_EQ(my_id(), first_id_) << "the same home, so the same device";
  EXPECT_EQ(children(), std::vector<int>{h_->held_pid()});
}

// An end by SIGKILL is no restart request. After 3 s the old pid is still held and no process of
// the home runs.
TEST_F(Restart, AChildKilledFromOutsideStaysEnded) {
  start(3);
  int pid = h_->held_pid();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(test::eventually([&] { return !test::process_exists(pid); }, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(h_->held_pid(), pid) << "the stale handle stays";
  EXPECT_EQ(children(), std::vector<int>{});
}

// With a limit of 1, the first restart request is honoured and the second within the window is
// not. The ended second child stays held, and nothing of the home runs.
TEST_F(Restart, TheBudgetOfTheWindowIsKept) {
  start(1);
  ask_restart();
  ASSERT_TRUE(answers());
  int second = h_->held_pid();
  ask_restart();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(h_->held_pid(), second) << "no second restart within the window";
  EXPECT_EQ(children(), std::vector<int>{});
}

TEST_F(Restart, AChildNoLongerHeldIsNotRestarted) {
  start(3);
  int pid = h_->held_pid();
  // A sign-in or "disconnect" took the handle out; the old child then asks for a restart.
  auto taken = h_->state().syncthing_child.take();
  ask_restart();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(h_->held_pid(), 0);
  EXPECT_FALSE(test::process_exists(pid));
  EXPECT_EQ(children(), std::vector<int>{});
}

}  // namespace
}  // namespace zv::commands
