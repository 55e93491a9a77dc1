// The test binary plays its own children: "child-echo" and "child-sleep" are run by the
// child-process tests.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "child-echo") == 0) {
    std::fputs("out-line\n", stdout);
    std::fputs("err-line\n", stderr);
    return 7;
  }
  if (argc == 2 && std::strcmp(argv[1], "child-sleep") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
