// Tests of the real Secret Service need the private session of scripts/with-test-session.sh.
// Outside it they are skipped, except in CI (CI=true), where a missing session is a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#define ZV_REQUIRE_KEYRING_SESSION()                                                          \
  do {                                                                                        \
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {                                           \
      const char* ci = std::getenv("CI");                                                     \
      if (ci && std::string_view(ci) == "true") {                                             \
        FAIL() << "no session bus: run the tests under scripts/with-test-session.sh";         \
      }                                                                                       \
      GTEST_SKIP() << "no session bus: run under scripts/with-test-session.sh";               \
    }                                                                                         \
  } while (0)
