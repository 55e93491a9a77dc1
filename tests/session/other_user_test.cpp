// other_user_available() against the system itself: it says yes exactly where setpriv can start a
// process as nobody, so a test that needs a second user neither skips needlessly nor fails.
#include "support/session/other_user.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

namespace zv::test {
namespace {

TEST(OtherUser, TheAnswerIsWhatTheSystemAllows) {
  const int status = std::system("setpriv --reuid=65534 --regid=65534 --clear-groups /bin/true 2>/dev/null");
  ASSERT_NE(status, -1);
  const bool started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const char* userns = std::getenv("ZV_TEST_SESSION_USERNS");
  EXPECT_EQ(other_user_available(), started)
      << "euid " << ::geteuid() << ", ZV_TEST_SESSION_USERNS=" << (userns ? userns : "(unset)");
}

}  // namespace
}  // namespace zv::test
