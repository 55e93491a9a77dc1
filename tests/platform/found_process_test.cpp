// Finding this user's processes by program and option value in /proc, and ending them, with real
// child processes: only the one that matches all three is found.
#include "platform/found_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/loopback_port.hpp"
#include "../http/raw_server.hpp"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

// A shell that sleeps with `--home value` among its arguments (the "; true" keeps it from
// exec'ing sleep in its place).
ChildCommand sleeper(const std::string& shell, const std::string& value) {
  return {shell, {"-c", "sleep 30; true", "sh", "--home", value}, {}};
}

class Running {
 public:
  explicit Running(const ChildCommand& command) : child_(spawn_child(command).value()) {}
  ~Running() { (void)child_.handle.kill(); }
  int pid() const { return child_.handle.pid(); }

 private:
  SpawnedChild child_;
};

std::vector<int> pids(const Result<std::vector<FoundProcess>>& found) {
  std::vector<int> out;
  if (found) {
    for (const auto& process : *found) out.push_back(process.pid());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FoundProcess, OnlyTheProgramWithTheOptionValueIsFound) {
  Running wanted(sleeper("/bin/sh", "/tmp/zv-home-a"));
  Running other_home(sleeper("/bin/sh", "/tmp/zv-home-a/inner"));
  Running other_program(sleeper("/bin/bash", "/tmp/zv-home-a"));
  std::this_thread::sleep_for(200ms);  // past the exec

  struct Case {
    const char* name;
    ProcessMatch match;
    std::vector<int> expected;
  } cases[] = {
      {"program and home", {"/bin/sh", "--home", "/tmp/zv-home-a"}, {wanted.pid()}},
      {"a link to the program counts as the program", {"/usr/bin/sh", "--home", "/tmp/zv-home-a"}, {wanted.pid()}},
      {"another home", {"/bin/sh", "--home", "/tmp/zv-home-b"}, {}},
      {"a prefix of the home is not the home", {"/bin/sh", "--home", "/tmp/zv-home"}, {}},
      {"the value must follow the option", {"/bin/sh", "-c", "/tmp/zv-home-a"}, {}},
      {"a program that does not exist", {"/nonexistent/syncthing", "--home", "/tmp/zv-home-a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_processes(c.match);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(pids(found), c.expected);
  }
}

TEST(FoundProcess, EndStopsTheProcessAndAnEndedOneIsNoError) {
  auto child = spawn_child(sleeper("/bin/sh", "/tmp/zv-home-end"));
  ASSERT_TRUE(child) << child.error();
  std::this_thread::sleep_for(200ms);
  auto found = find_processes({"/bin/sh", "--home", "/tmp/zv-home-end"});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  FoundProcess& process = found->front();
  EXPECT_FALSE(process.has_ended());
  ASSERT_TRUE(process.end(5s));
  EXPECT_TRUE(process.has_ended());
  EXPECT_TRUE(process.end(5s)) << "a second end is no error";
  // Its parent (this test) sees the kill.
  std::optional<ChildExit> exit;
  while (auto event = child->events.receive()) {
    if (event->kind == ChildEvent::Kind::exit) exit = event->exit;
  }
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->signal, SIGKILL);
}

TEST(FoundProcess, AnotherUsersProcessIsNeverFound) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  Running theirs({"/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                       "sleep 30; true", "sh", "--home", "/tmp/zv-home-nobody"}, {}});
  std::this_thread::sleep_for(300ms);
  auto found = find_processes({"/bin/sh", "--home", "/tmp/zv-home-nobody"});
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty());
  // The process is there all the same, running as nobody.
  EXPECT_EQ(::kill(theirs.pid(), 0), 0);
}

TEST(LoopbackPort, AListenerHoldsThePortUntilItCloses) {
  int port = 0;
  {
    http::testing::RawServer server([](const std::string&) { return std::nullopt; });
    port = server.port();
    EXPECT_TRUE(loopback_port_in_use(port));
  }
  EXPECT_FALSE(loopback_port_in_use(port));
}

}  // namespace
}  // namespace zv::platform
