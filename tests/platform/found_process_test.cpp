// Finding this user's processes by program and option value in /proc, and ending them, with real
// child processes: only the one that matches all three is found.
#include "platform/found_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/loopback_port.hpp"
#include "support/session/other_user.hpp"
#include "../http/raw_server.hpp"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

// A shell that sleeps with `--home value` among its arguments (the "; true" keeps it from
// exec'ing sleep in its place).
ChildCommand sleeper(const std::string& shell, const std::string& value) {
  return {shell, {"-c", "sleep 30; true", "sh", "--home", value}, {}};
}

// A spawn returns before the child's exec has ended, and until then the process is not yet the
// program: waits, at most 10 s, until its first argument is `program`.
bool runs(int pid, const std::string& program) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    // Not an ifstream: its read throws when the process ends under it.
    if (std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "rb")) {
      char first[256] = {};
      const std::size_t n = std::fread(first, 1, sizeof first - 1, file);
      std::fclose(file);
      if (n > 0 && program == first) return true;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

class Running {
 public:
  explicit Running(const ChildCommand& command) : child_(spawn_child(command).value()) {}
  ~Running() { (void)child_.handle.kill(); }
  int pid() const { return child_.handle.pid(); }

 private:
  SpawnedChild child_;
};

// Option values of this test process alone: another test run on the machine shares /proc.
std::string home(const std::string& name) { return "/tmp/zv-home-" + std::to_string(::getpid()) + "-" + name; }

std::vector<int> pids(const Result<std::vector<FoundProcess>>& found) {
  std::vector<int> out;
  if (found) {
    for (const auto& process : *found) out.push_back(process.pid());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FoundProcess, OnlyTheProgramWithTheOptionValueIsFound) {
  Running wanted(sleeper("/bin/sh", home("a")));
  Running other_home(sleeper("/bin/sh", home("a") + "/inner"));
  Running other_program(sleeper("/bin/bash", home("a")));
  ASSERT_TRUE(runs(wanted.pid(), "/bin/sh") && runs(other_home.pid(), "/bin/sh") && runs(other_program.pid(), "/bin/bash"));

  struct Case {
    const char* name;
    ProcessMatch match;
    std::vector<int> expected;
  } cases[] = {
      {"program and home", {"/bin/sh", "--home", home("a")}, {wanted.pid()}},
      {"a link to the program counts as the program", {"/usr/bin/sh", "--home", home("a")}, {wanted.pid()}},
      {"another home", {"/bin/sh", "--home", home("b")}, {}},
      {"a prefix of the home is not the home", {"/bin/sh", "--home", home("")}, {}},
      {"the value must follow the option", {"/bin/sh", "-c", home("a")}, {}},
      {"a program that does not exist", {"/nonexistent/syncthing", "--home", home("a")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_processes(c.match);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(pids(found), c.expected);
  }
}

TEST(FoundProcess, EndStopsTheProcessAndAnEndedOneIsNoError) {
  auto child = spawn_child(sleeper("/bin/sh", home("end")));
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(runs(child->handle.pid(), "/bin/sh"));
  auto found = find_processes({"/bin/sh", "--home", home("end")});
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
  if (!test::other_user_available()) GTEST_SKIP() << "no other user to start a process as (needs root, outside a user namespace)";
  Running theirs({"/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
                                       "sleep 30; true", "sh", "--home", home("nobody")}, {}});
  // Until setpriv has become the shell, a miss would prove nothing.
  ASSERT_TRUE(runs(theirs.pid(), "/bin/sh"));
  auto found = find_processes({"/bin/sh", "--home", home("nobody")});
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
