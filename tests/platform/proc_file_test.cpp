// Reading a /proc file whole: a read that fails (a directory here; the file of a process that ends
// while it is read in the scans) gives nothing instead of an exception.
#include "platform/linux/proc_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zv::platform {
namespace {

TEST(ProcFile, AFileIsReadWholeAndAFailedReadGivesNothing) {
  const auto own = read_proc_file("/proc/self/cmdline");
  ASSERT_TRUE(own);
  EXPECT_NE(own->find("platform_test"), std::string::npos);
  EXPECT_EQ(own->back(), '\0');
  struct Case {
    const char* path;
    const char* why;
  } cases[] = {
      {"/proc/self", "a read error (EISDIR), where a file stream throws"},
      {"/proc/self/no-such-entry", "no such file"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_proc_file(c.path), std::nullopt) << c.why;
}

}  // namespace
}  // namespace zv::platform
