// Tests of the real Secret Service run only inside the private session of scripts/with-test-session.sh,
// never against a developer's own keyring, whose real entries they would overwrite and delete.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace zv::test {

// The session script names its own bus in ZV_TEST_SESSION_BUS; any other bus is someone's desktop.
inline bool inside_test_session() {
  const char* marker = std::getenv("ZV_TEST_SESSION_BUS");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return marker && bus && *marker && std::string_view(marker) == bus;
}

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

}  // namespace zv::test

// Skips the test outside the session; in CI (CI=true) a missing session is a failure instead.
#define ZV_REQUIRE_KEYRING_SESSION()                                                                   \
  do {                                                                                                 \
    if (!::zv::test::inside_test_session()) {                                                          \
      if (::zv::test::running_in_ci()) {                                                               \
        FAIL() << "outside the test session: run the tests under scripts/with-test-session.sh";       \
      }                                                                                                \
      GTEST_SKIP() << "outside the test session, the real keyring is left alone: run the tests under " \
                      "scripts/with-test-session.sh";                                                  \
    }                                                                                                  \
  } while (0)
