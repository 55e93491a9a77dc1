// The opener's refusal carries the system's text, as the page shows it.
#include <gtest/gtest.h>

#include "platform/opener.hpp"

TEST(Opener, MissingFolderGivesTheSystemsMessage) {
  const auto opened = zv::platform::open_with_default_handler("/nonexistent/zv-opener-test");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}
