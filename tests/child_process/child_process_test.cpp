// Real /bin/sh children: events, exit, kill, reaping, draining, stdin.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

using namespace std::chrono_literals;

// Runs the script through /bin/sh -c with extra environment entries. A failed spawn is reported
// and then aborts, since every caller needs a live child.
SpawnedChild sh(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {}) {
  auto child = spawn_child({"/bin/sh", {"-c", script}, std::move(env)});
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
  if (!child) std::abort();
  return std::move(*child);
}

struct Collected {
  std::string out;
  std::string err;
  std::vector<std::string> errors;
  std::optional<ChildExit> exit;
  // Starts true and turns false as soon as any event arrives after the exit event.
  bool exit_was_last = true;
};

Collected collect(ChildEvents& events) {
  Collected c;
  // Receives until the channel ends, so collect returns only after every event, the exit included,
  // has been taken.
  while (auto event = events.receive()) {
    if (c.exit) c.exit_was_last = false;
    switch (event->kind) {
      case ChildEvent::Kind::out: c.out += event->data; break;
      case ChildEvent::Kind::err: c.err += event->data; break;
      case ChildEvent::Kind::error: c.errors.push_back(event->data); break;
      case ChildEvent::Kind::exit: c.exit = event->exit; break;
    }
  }
  return c;
}

// A pid counts as present while /proc holds its entry, and a zombie keeps that entry.
bool process_exists(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Reaping happens right before the exit event, so after it /proc has no entry (no zombie).
bool gone_within(int pid, std::chrono::milliseconds limit) {
  // Polls every 10 ms until the entry disappears or the limit passes, so true means the process
  // was reaped.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_exists(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ChildProcess, OutputErrorAndExitCodeArriveAsEventsExitLast) {
  auto child = sh("printf 'to out'; printf 'to err' >&2; exit 3");
  auto c = collect(child.events);
  EXPECT_EQ(c.out, "to out");
  EXPECT_EQ(c.err, "to err");
  EXPECT_TRUE(c.errors.empty());
  ASSERT_TRUE(c.exit);
  EXPECT_EQ(c.exit->code, 3);
  EXPECT_FALSE(c.exit->signal);
  EXPECT_TRUE(c.exit_was_last);
  // By the time the exit event has been received, the child is already reaped.
  EXPECT_FALSE(process_exists(child.handle.pid()));
}

TEST(ChildProcess, ExtraEnvironmentIsAddedToTheInheritedOne) {
  // The child inherits this test process's environment. ZV_REPLACED shows that an extra entry wins
  // over an inherited one of the same name.
  setenv("ZV_INHERITED", "kept", 1);
  setenv("ZV_REPLACED", "old", 1);
  auto child = sh("printf '%s|%s|%s' \"$ZV_INHERITED\" \"$ZV_REPLACED\" \"$ZV_EXTRA\"",
                  {{"ZV_EXTRA", "a b=c"}, {"ZV_REPLACED", "new"}});
  EXPECT_EQ(collect(child.events).out, "kept|new|a b=c");
}

TEST(ChildProcess, ArgumentsArriveUnchanged) {
  // The word after the script becomes $0, so "$@" holds the remaining four. The empty one and the
  // literal "$HOME" arriving as given show that nothing expands or drops them.
  auto child = spawn_child({"/bin/sh", {"-c", "printf '[%s]' \"$@\"", "sh", "a b", "", "$HOME", "--x=1"}, {}});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(collect(child->events).out, "[a b][][$HOME][--x=1]");
}

TEST(ChildProcess, KillEndsAChildThatIgnoresTermAndLeavesNoZombie) {
  // exec makes the signalled pid the sleeping process itself, and "ready" tells the test the trap
  // is already set.
  auto child = sh("trap '' TERM; echo ready; exec sleep 1000");
  auto first = child.events.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, "ready\n");
  int pid = child.handle.pid();
  ::kill(pid, SIGTERM);
  // The pause gives a delivered SIGTERM time to act, so a live process here means it was ignored.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(process_exists(pid)) << "the child was meant to ignore SIGTERM";

  // SIGKILL cannot be ignored, so the exit reports that signal and no code.
  ASSERT_TRUE(child.handle.kill());
  auto c = collect(child.events);
  ASSERT_TRUE(c.exit);
  EXPECT_EQ(c.exit->signal, SIGKILL);
  EXPECT_FALSE(c.exit->code);
  EXPECT_FALSE(process_exists(pid));
  // A second kill of the ended, reaped child signals nothing and is no error.
  EXPECT_TRUE(child.handle.kill());
}

TEST(ChildProcess, KillReturnsOnceTheProcessHasEndedEvenWhenNobodyTakesEvents) {
  auto child = sh("exec sleep 1000");
  int pid = child.handle.pid();
  ASSERT_TRUE(child.handle.kill());
  // Ended (at most a zombie until the reader reaps it), whatever the channel holds.
  std::string stat;
  // The stat file is gone once the process is reaped. While it exists, the state after the
  // parenthesised name must be Z.
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    char buffer[512] = {};
    std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    stat = buffer;
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
  // Reaping still happens although this test never receives the events.
  EXPECT_TRUE(gone_within(pid, 5s));
}

// Starts a child and drops its handle and its events at once; gives its pid.
int start_and_drop(const std::string& script) { return sh(script).handle.pid(); }

TEST(ChildProcess, DroppedHandleAndEventsStillReapTheChild) {
  // The handle and events are already destroyed when start_and_drop returns.
  EXPECT_TRUE(gone_within(start_and_drop("exit 0"), 5s));
}

TEST(ChildProcess, LargeOutputIsDeliveredWhole) {
  // Both streams carry far more than a pipe buffer holds, so the child finishes only if both pipes
  // are drained while it runs.
  auto child = sh("head -c 5000000 /dev/zero; head -c 3000000 /dev/zero >&2");
  auto c = collect(child.events);
  EXPECT_EQ(c.out.size(), 5'000'000u);
  EXPECT_EQ(c.err.size(), 3'000'000u);
  ASSERT_TRUE(c.exit);
  EXPECT_EQ(c.exit->code, 0);
}

TEST(ChildProcess, LargeOutputNobodyReceivesDoesNotBlockTheChild) {
  // With nobody receiving, the output must still be drained, or the child would block on a full
  // pipe and never end.
  EXPECT_TRUE(gone_within(start_and_drop("head -c 5000000 /dev/zero; head -c 5000000 /dev/zero >&2"), 20s));
}

TEST(ChildProcess, ExitEventComesWhenADescendantKeepsThePipesOpen) {
  // The background sleep inherits the pipes and keeps them open after the shell ends, yet the
  // output and exit event still arrive.
  auto child = sh("sleep 5 & printf started");
  auto c = collect(child.events);
  EXPECT_EQ(c.out, "started");
  ASSERT_TRUE(c.exit);
  EXPECT_EQ(c.exit->code, 0);
}

TEST(ChildProcess, MissingProgramGivesTheSystemText) {
  auto child = spawn_child({"/nonexistent/zirora-child", {}, {}});
  ASSERT_FALSE(child);
  // The system's message for the errno, followed by its number in the "(os error N)" form.
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(ChildProcess, DroppingTheHandleClosesStandardInputOnly) {
  // cat copies standard input until it ends, so the printf runs only once that input is closed.
  auto child = sh("cat; printf 'input closed'");
  int pid = child.handle.pid();
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(process_exists(pid));
  { ChildHandle dropped = std::move(child.handle); }
  auto c = collect(child.events);
  EXPECT_EQ(c.out, "input closed");
  ASSERT_TRUE(c.exit);
  EXPECT_EQ(c.exit->code, 0);
}

TEST(ChildProcess, OnlyTheThreeStandardStreamsAreInherited) {
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  // The descriptor lies above the three standard ones, so finding it in the child's /proc/self/fd
  // would mean it leaked.
  ASSERT_GE(leaked, 3);
  auto child = sh("if [ -e /proc/self/fd/" + std::to_string(leaked) + " ]; then printf leaked; else printf clean; fi");
  EXPECT_EQ(collect(child.events).out, "clean");
  ::close(leaked);
}

TEST(ChildProcess, IgnoredSignalsAreNotInherited) {
  ::signal(SIGINT, SIG_IGN);
  // A shell started with SIGINT ignored keeps it ignored, and sleep inherits that: once it says
  // "ready", the child runs with the dispositions the spawn gave it.
  auto child = sh("echo ready; exec sleep 1000");
  ::signal(SIGINT, SIG_DFL);  // the child's dispositions were set when it started
  auto first = child.events.receive();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->data, "ready\n");
  const int pid = child.handle.pid();
  ::kill(pid, SIGINT);
  const bool ended = gone_within(pid, 10s);
  // Killing here only cleans up, so a failed check leaves no sleeping process behind.
  if (!ended) (void)child.handle.kill();
  auto c = collect(child.events);
  EXPECT_TRUE(ended) << "the child ignored SIGINT";
  ASSERT_TRUE(c.exit);
  EXPECT_EQ(c.exit->signal, SIGINT);
}

// A process that starts `script` as its child and ends at once, as the agent does on "Quitter";
// the child writes to its output after that.
bool child_survives_its_parent(bool outlives_parent, const std::filesystem::path& marker) {
  // The child sleeps past its parent's end, then writes to both streams and creates the marker.
  // The marker is proof that it survived those writes.
  std::string script = "sleep 0.3; echo late; echo late >&2; touch '" + marker.string() + "'";
  // The forked copy spawns the child and leaves through _exit, which skips atexit handlers and
  // stdio flushing in that copy.
  pid_t parent = fork();
  if (parent == 0) {
    ChildCommand command{"/bin/sh", {"-c", script}, {}};
    command.outlives_parent = outlives_parent;
    auto child = spawn_child(command);
    _exit(child ? 0 : 1);
  }
  int status = 0;
  waitpid(parent, &status, 0);
  // Status 0 means the spawn inside the forked process succeeded.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Waits up to 3 s for the marker, well past the 0.3 s sleep.
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(marker)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ChildProcess, AChildThatOutlivesItsParentKeepsWritingAfterTheParentEnded) {
  auto folder = std::filesystem::temp_directory_path() / ("zv-outlive-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(child_survives_its_parent(false, folder / "piped")) << "a pipe nobody reads ends the writer";
  EXPECT_TRUE(child_survives_its_parent(true, folder / "outlives"));
  std::filesystem::remove_all(folder);
}

TEST(ChildProcess, OutputOfAChildThatOutlivesItsParentIsNotDelivered) {
  // With outlives_parent set, no output is delivered as events, yet exit code 6 is still reported
  // and the child is reaped.
  ChildCommand command{"/bin/sh", {"-c", "echo out; echo err >&2; exit 6"}, {}};
  command.outlives_parent = true;
  auto child = spawn_child(command);
  ASSERT_TRUE(child) << child.error();
  auto c = collect(child->events);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "");
  ASSERT_TRUE(c.exit);
  EXPECT_EQ(c.exit->code, 6);
  EXPECT_TRUE(gone_within(child->handle.pid(), 1s));
}

TEST(ChildProcess, CurrentExecutableIsThisTestBinary) {
  auto path = current_executable();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  // This passes only while the test binary is built under this file name.
  EXPECT_EQ(path->filename(), "child_process_test");
}

}  // namespace
}  // namespace zv::platform
