// Start-up of the real agent up to the built-in record, before any window: its fatal stops, and
// the process's standard descriptors and SIGPIPE. Runs the test agent as a child process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/session/temp_dir.hpp"

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// Finds the test agent next to the running test binary by resolving /proc/self/exe, so the working
// directory does not matter.
fs::path test_agent() { return fs::read_symlink("/proc/self/exe").parent_path() / "zv_test_agent"; }

// status is the raw waitpid status, left at -1 when the spawn fails. stderr_text holds whatever
// the child wrote to descriptor 2 when it went to a pipe.
struct Ended {
  int status = -1;
  std::string stderr_text;
};

// What the child's standard error is.
enum class Stderr { captured, reader_closed, closed };

// Runs the test agent with its own HOME and configuration folders until it ends.
Ended run_agent(const fs::path& home, const std::vector<std::string>& args, Stderr err, bool close_in_and_out) {
  // argv[0] is a full path, and posix_spawn (not posix_spawnp) runs exactly that path.
  std::vector<std::string> texts = {test_agent().string()};
  texts.insert(texts.end(), args.begin(), args.end());
  // The environment is replaced wholesale: the agent sees only these four variables and keeps its
  // configuration and data under the temporary home.
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(), "PATH=/usr/bin:/bin"};
  // argv and envp point into texts and env, which live until the spawn returns; both arrays end
  // with the null pointer exec requires.
  std::vector<char*> argv, envp;
  for (auto& t : texts) argv.push_back(t.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With descriptors 0 and 1 closed, they are free in the child and would be the first taken by
  // any file it opens.
  if (close_in_and_out) {
    posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err == Stderr::closed) {
    posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
  } else {
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action still leaves descriptor 2
    // open there, because the copy does not inherit close-on-exec. If the pipe cannot be made,
    // status stays -1.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    // Closing the read end before the spawn leaves the child writing into a pipe nobody reads, so
    // its writes to standard error raise SIGPIPE or fail with EPIPE.
    if (err == Stderr::reader_closed) ::close(std::exchange(pipe_fds[0], -1));
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end so the read loop sees end of file once the child, the last
  // writer, closes descriptor 2 or exits.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  Ended ended;
  if (rc != 0) return ended;
  if (pipe_fds[0] >= 0) {
    char buffer[4096];
    // Drains the pipe before waitpid, so a child that writes more than the pipe holds is not left
    // blocked.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) ended.stderr_text.append(buffer, n);
    ::close(pipe_fds[0]);
  }
  ::waitpid(pid, &ended.status, 0);
  return ended;
}

// True only for a normal exit with exactly this code; a death by signal never matches.
bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

TEST(Startup, AnExceptionFromTheBuiltInRecordIsTheFatalStopWithItsText) {
  TempDir home;
  auto ended = run_agent(home.path(), {"--throw-config"}, Stderr::captured, false);
  EXPECT_TRUE(exited_with(ended.status, 101)) << "status " << ended.status << "\n" << ended.stderr_text;
  EXPECT_EQ(ended.stderr_text, "the generated application record failed during its creation: thrown by the test\n");
}

TEST(Startup, AFatalStopWrittenToAStderrNobodyReadsStillEndsWith101) {
  TempDir home;
  auto ended = run_agent(home.path(), {"--fail-config"}, Stderr::reader_closed, false);
  // A SIGPIPE death is checked on its own so the failure names the cause instead of only showing a
  // status other than 101.
  EXPECT_FALSE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGPIPE) << "ended by SIGPIPE";
  EXPECT_TRUE(exited_with(ended.status, 101)) << "status " << ended.status;
}

TEST(Startup, NoFileTakesAClosedStandardDescriptor) {
  TempDir home;
  const fs::path report = home.path() / "fd-report";
  // All three standard descriptors are closed, so a file the record opens would get 0 if nothing
  // guarded them; a report above 2 shows they were kept.
  auto ended = run_agent(home.path(), {"--fd-report=" + report.string()}, Stderr::closed, true);
  EXPECT_TRUE(exited_with(ended.status, 101)) << "status " << ended.status;
  std::ifstream in(report);
  int fd = -1;
  ASSERT_TRUE(in >> fd) << "the agent wrote no report";
  EXPECT_GT(fd, STDERR_FILENO) << "a file opened at start-up became a standard descriptor";
}

}  // namespace
}  // namespace zv::test
