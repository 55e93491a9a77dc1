// Processes found in a real process snapshot under Wine: the test binary plays the processes,
// sleeping with "--home" and a folder among its arguments; only program and home together match.
#include "platform/found_process.hpp"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/loopback_port.hpp"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path self() { return current_executable().value(); }

class Sleeper {
 public:
  explicit Sleeper(const std::string& home) : child_(spawn_child({self(), {"child-sleep", "--home", home}, {}}).value()) {}
  ~Sleeper() { (void)child_.handle.kill(); }
  int pid() const { return child_.handle.pid(); }

 private:
  SpawnedChild child_;
};

std::vector<int> pids(const std::vector<FoundProcess>& found) {
  std::vector<int> out;
  for (const auto& process : found) out.push_back(process.pid());
  std::sort(out.begin(), out.end());
  return out;
}

// A spawned child may show in a snapshot, with its image and command line, only a little after
// the spawn returns: waits, at most 10 s, until `match` finds the one process `pid`.
::testing::AssertionResult found_alone(const ProcessMatch& match, int pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string last;
  do {
    auto found = find_processes(match);
    if (!found) {
      last = found.error();
    } else if (pids(*found) == std::vector<int>{pid}) {
      return ::testing::AssertionSuccess();
    } else {
      last = std::to_string(found->size()) + " found";
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return ::testing::AssertionFailure() << "process " << pid << " not found alone within 10 s: " << last;
}

TEST(WindowsFoundProcess, OnlyTheProgramWithTheHomeIsFoundAndEnded) {
  Sleeper wanted("C:\\zv test\\home-a");
  Sleeper other_home("C:\\zv test\\home-b");
  // Until both show, a case that finds nothing would prove nothing.
  ASSERT_TRUE(found_alone({self(), "--home", "C:\\zv test\\home-a"}, wanted.pid()));
  ASSERT_TRUE(found_alone({self(), "--home", "C:\\zv test\\home-b"}, other_home.pid()));

  struct Case {
    const char* name;
    ProcessMatch match;
    std::vector<int> expected;
  } cases[] = {
      {"program and home", {self(), "--home", "C:\\zv test\\home-a"}, {wanted.pid()}},
      {"a home differs only in case", {self(), "--home", "c:\\ZV TEST\\home-a"}, {wanted.pid()}},
      {"another home", {self(), "--home", "C:\\zv test\\home-c"}, {}},
      {"another program", {L"C:\\windows\\system32\\cmd.exe", "--home", "C:\\zv test\\home-a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_processes(c.match);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(pids(*found), c.expected);
  }

  auto found = find_processes({self(), "--home", "C:\\zv test\\home-a"});
  ASSERT_TRUE(found && found->size() == 1u);
  ASSERT_TRUE(found->front().end(5s));
  EXPECT_TRUE(found->front().has_ended());
  auto after = find_processes({self(), "--home", "C:\\zv test\\home-b"});
  ASSERT_TRUE(after);
  EXPECT_EQ(pids(*after), std::vector<int>{other_home.pid()}) << "the other home's process runs on";
}

TEST(WindowsLoopbackPort, AListenerHoldsThePortUntilItCloses) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  EXPECT_TRUE(loopback_port_in_use(port));
  closesocket(listener);
  EXPECT_FALSE(loopback_port_in_use(port));
  WSACleanup();
}

}  // namespace
}  // namespace zv::platform
