// Without a reachable Secret Service the Linux store reports "unreachable" with libsecret's text.
// Its own executable: libsecret keeps its connection for the life of the process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credential_store.hpp"

namespace zv::platform {
namespace {

TEST(SecretServiceUnreachable, WriteAndReadReportTheStoreUnreachable) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zv-bus", 1);
  auto store = system_credential_store();
  const CredentialKey key{"zv.test.service", "tester"};
  auto written = store->write(CredentialEntry{key, "test", Persistence::enterprise, {1}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CredentialError::Kind::unreachable);
  EXPECT_FALSE(written.error().system_text.empty());
  EXPECT_EQ(credential_error_text(written.error()),
            "Couldn't access platform secure storage: " + written.error().system_text);
  EXPECT_EQ(store->read(key).error().kind, CredentialError::Kind::unreachable);
}

}  // namespace
}  // namespace zv::platform
