/*
 * Checks the fake store as tests use it: it reads, writes and removes entries by key, counts
 * secrets read but not yet released, makes calls fail with a set code until that is cleared with
 * std::nullopt, and counts calls by kind.
 */
#include <gtest/gtest.h>

#include "platform/fake/credential_store.hpp"

namespace zv::platform {
namespace {

const CredentialKey key{"svc", "user"};

TEST(FakeCredentialStore, PlaysTheStoreAndCountsUnreleasedSecrets) {
  FakeCredentialStore store;
  EXPECT_EQ(store.read(key).error().kind, CredentialError::Kind::not_found);
  ASSERT_TRUE(store.write(CredentialEntry{key, "c", Persistence::enterprise, {1, 0, 2}}));
  {
    auto secret = store.read(key);
    ASSERT_TRUE(secret);
    EXPECT_EQ(std::vector<std::uint8_t>(secret->bytes().begin(), secret->bytes().end()),
              (std::vector<std::uint8_t>{1, 0, 2}));
    // The secret counts as unreleased while it is held; the end of its scope releases it and
    // brings the count back to zero.
    EXPECT_EQ(store.unreleased(), 1);
  }
  EXPECT_EQ(store.unreleased(), 0);

  store.fail_with(error_no_such_logon_session);
  EXPECT_EQ(store.write(CredentialEntry{key, "c", Persistence::enterprise, {}}).error().kind,
            CredentialError::Kind::unreachable);
  EXPECT_EQ(store.remove(key).error().kind, CredentialError::Kind::unreachable);
  store.fail_with(std::nullopt);
  EXPECT_TRUE(store.remove(key));
  EXPECT_EQ(store.remove(key).error().kind, CredentialError::Kind::not_found);
  // Failed calls are counted too: two writes, and three removes (one failed, one removed the
  // entry, one found nothing).
  EXPECT_EQ(store.calls().write, 2);
  EXPECT_EQ(store.calls().remove, 3);
}

}  // namespace
}  // namespace zv::platform
