// Whether a process holds a socket, looked for among its descriptors: found, not found, and a look
// through a process with a few hundred descriptors that keeps to its deadline.
#include "platform/linux/process_sockets.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.hpp"

namespace zv::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

std::uint32_t inode_of(const UniqueFd& socket) {
  struct stat info {};
  return ::fstat(socket.get(), &info) == 0 ? static_cast<std::uint32_t>(info.st_ino) : 0;
}

std::string shown(const Result<bool>& result) {
  return result ? (*result ? "true" : "false") : "the error \"" + result.error() + "\"";
}

// The pid of a child that has ended and been reaped.
int ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return child;
}

TEST(ProcessSockets, ASocketIsFoundAmongItsProcesssDescriptorsBeforeTheDeadline) {
  std::vector<UniqueFd> held;
  for (int i = 0; i < 300; ++i) held.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(held.back());
  const std::uint32_t last = inode_of(held.back());
  std::uint32_t closed = 0;
  {
    UniqueFd gone(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    closed = inode_of(gone);
  }
  ASSERT_NE(last, 0u);
  ASSERT_NE(closed, 0u);
  const int self = static_cast<int>(::getpid());
  struct Case {
    const char* name;
    int pid;
    std::uint32_t inode;
    std::chrono::milliseconds deadline_in;  // negative: passed
    Result<bool> expected;
  } cases[] = {
      {"the last of 300 sockets", self, last, 2000ms, true},
      {"the last of 300 sockets, the deadline passed", self, last, -1ms, fail(peer_check_overrun)},
      {"a socket closed before", self, closed, 2000ms, false},
      {"an ended process", ended_pid(), last, 2000ms, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(holds_socket(c.pid, c.inode, steady_clock::now() + c.deadline_in)), shown(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace zv::platform
