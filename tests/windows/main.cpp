// The test binary plays its own children: "child-echo", "child-wait" (until released) and "child-sleep"
// (for ever) are run by the child-process tests, "child-socket" by the loopback listener tests.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

int run_socket_child(int argc, char** argv);  // loopback_socket_child.cpp

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "child-echo") == 0) {
    std::fputs("out-line\n", stdout);
    std::fputs("err-line\n", stderr);
    return 7;
  }
  if (argc == 2 && std::strcmp(argv[1], "child-wait") == 0) {
    // Waits until the test releases it (at most 30 s).
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"Local\\zv-test-release");
    WaitForSingleObject(release, 30000);
    CloseHandle(release);
    return 0;
  }
  // Arguments after it are only there to be found (the process-search tests).
  if (argc >= 2 && std::strcmp(argv[1], "child-sleep") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "child-socket") == 0) return run_socket_child(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
