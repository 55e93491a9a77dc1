/*
 * Runs this test binary itself, or cmd.exe, as a child through spawn_child, and drains its event
 * channel until receive() yields nothing. Output, error output and the exit arrive as separate
 * events. The tests check that a kill ends a windowless child, that a missing program reports the
 * system's text for code 2, that extra environment reaches the child, and that the exit arrives
 * while a grandchild still holds the pipes.
 */
#include "platform/child_process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace zv::platform {
namespace {

std::filesystem::path self() { return current_executable().value(); }

TEST(WindowsChildProcess, OutputErrorOutputAndExitCodeArriveAsEvents) {
  auto child = spawn_child({self(), {"child-echo"}, {}});
  ASSERT_TRUE(child) << child.error();
  std::string out, err;
  std::optional<int> code;
  // Output can arrive in several chunks, so it is appended and then searched rather than compared
  // whole.
  while (auto event = child->events.receive()) {
    if (event->kind == ChildEvent::Kind::out) out += event->data;
    if (event->kind == ChildEvent::Kind::err) err += event->data;
    if (event->kind == ChildEvent::Kind::exit) code = event->exit.code;
  }
  EXPECT_NE(out.find("out-line"), std::string::npos);
  EXPECT_NE(err.find("err-line"), std::string::npos);
  EXPECT_EQ(code, 7);
}

TEST(WindowsChildProcess, KillEndsAChildStartedWithoutAConsole) {
  auto child = spawn_child({self(), {"child-sleep"}, {}});
  ASSERT_TRUE(child) << child.error();
  // Opens the process before the kill, so the handle stays valid and the id cannot be reused while
  // the test watches it.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(child->handle.pid()));
  ASSERT_NE(process, nullptr);
  // A 200 ms timeout proves the child is still alive before the kill.
  EXPECT_EQ(WaitForSingleObject(process, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "still running";
  ASSERT_TRUE(child->handle.kill());
  EXPECT_EQ(WaitForSingleObject(process, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(process);
  // The event stream ends with the exit.
  std::optional<ChildEvent> last;
  while (auto event = child->events.receive()) last = event;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, ChildEvent::Kind::exit);
}

TEST(WindowsChildProcess, MissingProgramGivesTheSystemTextForCode2) {
  // Code 2 is the system's file-not-found code. The second check below proves that message text
  // comes before the suffix.
  auto child = spawn_child({L"C:\\windows\\no-such-syncthing.exe", {}, {}});
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().ends_with(" (os error 2)")) << child.error();
  EXPECT_GT(child.error().size(), std::string(" (os error 2)").size());
}

TEST(WindowsChildProcess, ExtraEnvironmentReachesTheChild) {
  // cmd replaces %ZV_TEST_VALUE% only when the variable is set; otherwise it echoes the literal
  // text, which does not contain from-parent.
  auto child = spawn_child({L"C:\\windows\\system32\\cmd.exe", {"/c", "echo %ZV_TEST_VALUE%"},
                            {{"ZV_TEST_VALUE", "from-parent"}}});
  ASSERT_TRUE(child) << child.error();
  std::string out;
  while (auto event = child->events.receive()) {
    if (event->kind == ChildEvent::Kind::out) out += event->data;
  }
  EXPECT_NE(out.find("from-parent"), std::string::npos) << out;
}

}  // namespace
}  // namespace zv::platform

namespace zv::platform {
namespace {

// A grandchild that inherits the pipes keeps their write ends open after the child ended; the
// exit must still arrive.
TEST(WindowsChildProcess, ExitArrivesWhileAGrandchildHoldsThePipes) {
  // A named, manual-reset event that starts unset; its name lets another process open it.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"Local\\zv-test-release");
  // start /b runs this binary in the background with cmd's inherited handles, and cmd then exits.
  auto child = spawn_child({L"C:\\windows\\system32\\cmd.exe",
                            {"/c", "start", "/b", self().string(), "child-wait"}, {}});
  ASSERT_TRUE(child) << child.error();
  auto released = std::make_shared<std::atomic<bool>>(false);
  // Releases the grandchild late, so a reader that waits for the pipes' end cannot hang the run.
  std::thread releaser([released, release] {
    Sleep(20000);
    *released = true;
    SetEvent(release);
  });
  std::optional<ChildEvent> last;
  while (auto event = child->events.receive()) last = event;
  // Read before the event is set here. If the stream had ended only after the releaser fired, the
  // flag would already be true.
  bool before_release = !*released;
  SetEvent(release);
  // Detached so the test does not sit out the 20 s wait. The thread holds its own copies of the
  // shared flag and the handle.
  releaser.detach();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, ChildEvent::Kind::exit);
  EXPECT_TRUE(before_release) << "the exit waited for the grandchild to close the pipes";
}

}  // namespace
}  // namespace zv::platform
