// How many users a user namespace maps, read from its uid_map: all of them in the first namespace,
// a few in others, none in one whose map was never written.
#include "platform/linux/user_namespace.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace zv::platform {
namespace {

TEST(UserNamespace, AUidMapCountsTheUsersOfEachOfItsLines) {
  struct Case {
    const char* name;
    const char* uid_map;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"the first namespace", "         0          0 4294967295\n", every_user},
      {"one user, root outside", "     65534          0          1\n", 1},
      {"a user and a range", "0 1000 1\n1 100000 65536\n", 65537},
      {"never written", "", 0},
      {"a line short of its count", "0 1000\n", std::nullopt},
      {"not numbers", "0 1000 one\n", std::nullopt},
      {"a negative count", "0 1000 -1\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mapped_users(c.uid_map), c.expected) << c.name;
}

}  // namespace
}  // namespace zv::platform
